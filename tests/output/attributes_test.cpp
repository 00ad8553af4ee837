// Which extended attributes go with the output's contents to the file that
// replaces it.
#include "output/attributes.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(Attributes, TheAccessListUserAttributesAndTheLabelGoAndNothingElse) {
    struct Case {
        std::string_view name;
        bool carried;
    };
    for (const Case& c : {
             Case{"system.posix_acl_access", true},
             Case{"user.origin", true},
             Case{"user.", true},
             Case{"security.selinux", true},
             Case{"security.SMACK64", true},
             // A directory's default list, and what belongs to the old bytes
             // or to the system's trust.
             Case{"system.posix_acl_default", false},
             Case{"security.capability", false},
             Case{"security.ima", false},
             Case{"security.evm", false},
             Case{"trusted.overlay.origin", false},
             Case{"username", false},
             Case{"", false},
         }) {
        EXPECT_EQ(tirvokal::output::carried_over(c.name), c.carried) << c.name;
    }
}

} // namespace
