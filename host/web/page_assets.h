// The page itself: its HTML, style sheet and script, served as they are by
// the host (the page loads nothing from anywhere else).
#ifndef TELDRIX_HOST_WEB_PAGE_ASSETS_H_
#define TELDRIX_HOST_WEB_PAGE_ASSETS_H_

namespace web {

extern const char kIndexHtml[];
extern const char kPageCss[];
extern const char kPageJs[];

}  // namespace web

#endif  // TELDRIX_HOST_WEB_PAGE_ASSETS_H_
