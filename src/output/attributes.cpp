// The old output's extended attributes taken onto its replacement.
#include "output/attributes.h"
#include "system/system.h"

#include <cstddef>
#include <new>

namespace tirvokal::output {

bool carried_over(std::string_view name) {
    return name == "system.posix_acl_access" || name.starts_with("user.") || name == "security.selinux" ||
           name == "security.SMACK64";
}

void take_attributes(const std::string& old_path, int fd) {
    try {
        std::string names;
        if (system::list_attributes(old_path, names) != 0) {
            return;
        }
        std::string value;
        for (std::size_t at = 0; at < names.size();) {
            std::size_t end = names.find('\0', at);
            end = end == std::string::npos ? names.size() : end;
            const std::string name = names.substr(at, end - at);
            at = end + 1;
            // Each attribute on its own: one that cannot be read or set (a
            // label this process may not give, a file system without user
            // attributes) leaves the others to go.
            if (carried_over(name) && system::read_attribute(old_path, name, value) == 0) {
                (void)system::write_attribute(fd, name, value);
            }
        }
    } catch (const std::bad_alloc&) {
        // No memory for the names: the attributes stay behind, as any that
        // cannot be carried.
    }
}

} // namespace tirvokal::output
