// The four texts as the job searches for them, by the input's kind: the one
// rule the program and the library both take.
#include "rewrite/rewrite.h"
#include "system/system.h"
#include "text/units.h"

#include <optional>

namespace tirvokal::rewrite {

std::variant<std::array<std::string, 4>, std::size_t> search_forms(std::span<const std::string_view, 4> texts,
                                                                   bool units) {
    std::array<std::string, 4> forms;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::optional<std::string> form =
            units ? text::unit_bytes_of_utf8(texts[i]) : system::byte_form(texts[i]);
        if (!form) {
            return i;
        }
        forms[i] = std::move(*form);
    }
    return forms;
}

} // namespace tirvokal::rewrite
