// segscope-view: the page's template, script and style sheet, compiled in from
// view/page.html, view/page/*.js (joined) and view/page.css (see assemble.cmake and
// embed.cmake).
#ifndef SEGSCOPE_VIEW_ASSETS_H
#define SEGSCOPE_VIEW_ASSETS_H

#include <cstddef>

namespace view {

extern const unsigned char kPageJs[];
extern const size_t kPageJsSize;
extern const unsigned char kPageCss[];
extern const size_t kPageCssSize;
extern const unsigned char kPageHtml[];
extern const size_t kPageHtmlSize;

}  // namespace view

#endif
