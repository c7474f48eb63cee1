// segscope-view: the page's script and style sheet, compiled in from view/page.js and
// view/page.css (see embed.cmake).
#ifndef SEGSCOPE_VIEW_ASSETS_H
#define SEGSCOPE_VIEW_ASSETS_H

#include <cstddef>

namespace view {

extern const unsigned char kPageJs[];
extern const size_t kPageJsSize;
extern const unsigned char kPageCss[];
extern const size_t kPageCssSize;

}  // namespace view

#endif
