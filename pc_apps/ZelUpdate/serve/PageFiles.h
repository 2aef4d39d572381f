// The page's files (page/), carried in the program: it needs nothing beside it to serve them.
#pragma once

#include <string_view>

namespace zel::serve {

extern const std::string_view kIndexHtml;
extern const std::string_view kAppJs;
extern const std::string_view kAppCss;

}  // namespace zel::serve
