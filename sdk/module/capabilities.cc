/*
 * Derives the capability words by probing the object itself with dynamic_cast, so a module gains a
 * word by inheriting an interface, with no separate registration. The order of the statements is
 * the order of the words.
 */
#include "sdk/module/capabilities.h"

namespace module {

std::vector<std::string> Capabilities(const Module* m) {
  std::vector<std::string> words;
  if (m == nullptr) return words;
  if (dynamic_cast<const Discoverer*>(m) != nullptr) words.emplace_back("discover");
  if (dynamic_cast<const SeriesQuerier*>(m) != nullptr) words.emplace_back("series");
  if (dynamic_cast<const EventQuerier*>(m) != nullptr) words.emplace_back("events");
  if (dynamic_cast<const Subscriber*>(m) != nullptr) words.emplace_back("subscribe");
  if (dynamic_cast<const Searcher*>(m) != nullptr) words.emplace_back("search");
  if (dynamic_cast<const Actor*>(m) != nullptr) words.emplace_back("actions");
  // Asked on each call, so the word follows the object's current answer.
  if (auto* ranker = dynamic_cast<const TopRanker*>(m); ranker != nullptr && ranker->RanksTop()) {
    words.emplace_back("top");
  }
  return words;
}

}  // namespace module
