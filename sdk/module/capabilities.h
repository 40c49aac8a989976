// The capability words a module offers, as the host sees them.
#ifndef TELDRIX_SDK_MODULE_CAPABILITIES_H_
#define TELDRIX_SDK_MODULE_CAPABILITIES_H_

#include <string>
#include <vector>

#include "sdk/module/module.h"

namespace module {

// The words for the optional interfaces `m` implements, in this fixed order:
// "discover" (Discoverer), "series" (SeriesQuerier), "events"
// (EventQuerier), "subscribe" (Subscriber), "search" (Searcher), "actions"
// (Actor), and last "top" when it is a TopRanker whose RanksTop is true. A
// null module offers nothing.
std::vector<std::string> Capabilities(const Module* m);

}  // namespace module

#endif  // TELDRIX_SDK_MODULE_CAPABILITIES_H_
