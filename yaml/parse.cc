/*
 * Builds a Node tree from YAML text by pulling libyaml events one at a time. EventReader owns the
 * parser and the current event and words its failures; TreeBuilder turns each event into a node,
 * keeping unfinished collections on a stack and finished anchored nodes in a map for later
 * aliases. Parse joins the two for one text, and ParseFile loads a file's bytes and hands them to
 * Parse. The tree owns copies of all its strings, so it does not depend on the input text
 * afterwards.
 */
#include "yaml/parse.h"

#include <yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "base/format.h"
#include "yaml/resolve.h"

namespace yaml {

namespace {

// libyaml leaves an absent tag or anchor null, which becomes the empty string here.
std::string Text(const yaml_char_t* text) {
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// Owns a libyaml parser and its current event.
class EventReader {
 public:
  // Neither the parser nor text_ copies the input, so the text must outlive the reader.
  explicit EventReader(std::string_view text) : text_(text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~EventReader() {
    if (has_event_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  // A copy would free the same parser and event buffers a second time.
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // Reads the next event; false (see Failure) when the parser fails.
  bool Next() {
    // Frees the strings of the previous event, so nothing taken from event() may be used after
    // this call unless it was copied. A failed parse clears has_event_, which keeps the destructor
    // from deleting an event that was never produced.
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = yaml_parser_parse(&parser_, &event_) != 0;
    return has_event_;
  }

  const yaml_event_t& event() const { return event_; }

  // Meaningful only after Next has returned false, when the parser's error fields are set.
  base::Error Failure() const {
    if (parser_.error == YAML_MEMORY_ERROR) return base::Error::New("out of memory");
    std::string problem = parser_.problem ? parser_.problem : "cannot parse the document";
    if (parser_.error == YAML_READER_ERROR) {
      // The reader runs ahead of the scanner's marks; count the lines up to
      // the offending byte instead.
      size_t offset = std::min(parser_.problem_offset, text_.size());
      int line = 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + offset, '\n'));
      return base::Errorf("line {}: {}", line, problem);
    }
    int line = static_cast<int>(parser_.problem_mark.line) + 1;
    std::string text = fmt::format("line {}: {}", line, problem);
    // The context says what was being parsed, and its line is added only when it differs from the
    // error's line, as for a bracket left open on an earlier line.
    if (parser_.context) {
      int context_line = static_cast<int>(parser_.context_mark.line) + 1;
      if (context_line == line) {
        text += fmt::format(" ({})", parser_.context);
      } else {
        text += fmt::format(" ({} that starts on line {})", parser_.context, context_line);
      }
    }
    return base::Error::New(std::move(text));
  }

 private:
  std::string_view text_;
  yaml_parser_t parser_;
  yaml_event_t event_;
  bool has_event_ = false;
};

// Builds the tree from the events of one document. Open collections wait on
// a stack and join their parent when they end.
class TreeBuilder {
 public:
  // Serves one document per builder, since the stack and the anchors are not reset. The output is
  // filled only at the document's end, so it stays the zero node on failure or when the stream
  // holds no document.
  base::Error Build(EventReader& reader, Node* out) {
    *out = Node();
    while (reader.Next()) {
      const yaml_event_t& e = reader.event();
      switch (e.type) {
        case YAML_STREAM_START_EVENT: break;
        case YAML_STREAM_END_EVENT: return base::Error();
        case YAML_DOCUMENT_START_EVENT: open_.push_back(Start(e, kDocument)); break;
        case YAML_DOCUMENT_END_EVENT: *out = std::move(open_.back()); return base::Error();
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
          if (base::Error err = Open(e)) return err;
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          // The finished node must leave the stack first, because Add appends to whatever is on
          // top, which is then its parent.
          Node done = std::move(open_.back());
          open_.pop_back();
          Add(std::move(done));
          break;
        }
        case YAML_SCALAR_EVENT: Add(ScalarNode(e)); break;
        case YAML_ALIAS_EVENT: {
          Node alias;
          if (base::Error err = Alias(e, &alias)) return err;
          Add(std::move(alias));
          break;
        }
        case YAML_NO_EVENT: break;
      }
    }
    return reader.Failure();
  }

 private:
  static Node Start(const yaml_event_t& e, Kind kind) {
    Node node;
    node.kind = kind;
    // libyaml counts lines and columns from 0, nodes from 1.
    node.line = static_cast<int>(e.start_mark.line) + 1;
    node.column = static_cast<int>(e.start_mark.column) + 1;
    return node;
  }

  // The tag as the node reports it: an explicit tag (other than the bare
  // "!") shortened and marked by kTaggedStyle, else the kind's default.
  static void SetTag(Node* node, const yaml_char_t* explicit_tag, std::string_view fallback) {
    // Adds to the style bits, so a caller must set the node's own style before calling this. A
    // bare "!" counts as no tag, so "! 12" gets the fallback "!!int" and no kTaggedStyle.
    std::string tag = Text(explicit_tag);
    if (!tag.empty() && tag != "!") {
      node->tag = ShortTag(tag);
      node->style |= kTaggedStyle;
    } else {
      node->tag = std::string(fallback);
    }
  }

  base::Error Open(const yaml_event_t& e) {
    // The document itself is on the stack, so kMaxDepth nested collections pass and the next one
    // is refused. Copying or destroying a Node recurses through its content, so depth costs stack
    // space.
    if (open_.size() > static_cast<size_t>(kMaxDepth)) {
      return base::Errorf("line {}: the document nests deeper than {} levels", e.start_mark.line + 1, kMaxDepth);
    }
    bool sequence = e.type == YAML_SEQUENCE_START_EVENT;
    Node node = Start(e, sequence ? kSequence : kMapping);
    // The event data is a union; only the member that matches the event type may be read.
    const yaml_char_t* tag = sequence ? e.data.sequence_start.tag : e.data.mapping_start.tag;
    const yaml_char_t* anchor = sequence ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
    bool flow = sequence ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                         : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
    if (flow) node.style |= kFlowStyle;
    SetTag(&node, tag, sequence ? kSeqTag : kMapTag);
    node.anchor = Text(anchor);
    open_.push_back(std::move(node));
    return base::Error();
  }

  static Node ScalarNode(const yaml_event_t& e) {
    Node node = Start(e, kScalar);
    const auto& s = e.data.scalar;
    // Uses the given length because a double-quoted scalar can hold a NUL through an escape, where
    // Text would stop.
    node.value.assign(reinterpret_cast<const char*>(s.value), s.length);
    node.anchor = Text(s.anchor);
    switch (s.style) {
      case YAML_DOUBLE_QUOTED_SCALAR_STYLE: node.style = kDoubleQuotedStyle; break;
      case YAML_SINGLE_QUOTED_SCALAR_STYLE: node.style = kSingleQuotedStyle; break;
      case YAML_LITERAL_SCALAR_STYLE: node.style = kLiteralStyle; break;
      case YAML_FOLDED_SCALAR_STYLE: node.style = kFoldedStyle; break;
      default: break;
    }
    // At this point a nonzero style means quoted or block, as kTaggedStyle is not set yet. Only
    // plain text is resolved, so 12 gives "!!int" and '12' gives "!!str".
    SetTag(&node, s.tag, node.style != 0 ? kStrTag : ResolvePlainTag(node.value));
    return node;
  }

  base::Error Alias(const yaml_event_t& e, Node* out) {
    *out = Start(e, kAlias);
    out->value = Text(e.data.alias.anchor);
    auto it = anchors_.find(out->value);
    if (it != anchors_.end()) {
      // Aliases of one anchor share a single node instead of copying it each time.
      out->alias = it->second;
      return base::Error();
    }
    // A collection enters anchors_ only when it ends, so an alias inside its own anchor, as in
    // &self [1, *self], is found here on the stack and gets a clearer message than an unknown
    // anchor.
    for (const Node& open : open_) {
      if (open.anchor == out->value) {
        return base::Errorf("line {}: alias *{} refers to a node that contains it", out->line, out->value);
      }
    }
    return base::Errorf("line {}: unknown anchor {}", out->line, base::Quote(out->value));
  }

  // A finished node joins the collection that is open; anchored nodes are
  // kept, as they stand now, for the aliases that follow.
  void Add(Node node) {
    // The copy must come before the move below empties the node. Reusing an anchor name replaces
    // the map entry, while earlier aliases keep the node they already point at.
    if (!node.anchor.empty()) anchors_[node.anchor] = std::make_shared<const Node>(node);
    open_.back().content.push_back(std::move(node));
  }

  // The document is at the bottom and the innermost open collection on top, so Add has a parent
  // for every node inside a document.
  std::vector<Node> open_;
  std::map<std::string, std::shared_ptr<const Node>, std::less<>> anchors_;
};

}  // namespace

base::Error Parse(std::string_view text, Node* out) {
  EventReader reader(text);
  TreeBuilder builder;
  return builder.Build(reader, out);
}

// Reads the whole file into memory before parsing. If it cannot be opened or read, the output is
// left untouched.
base::Error ParseFile(const std::string& path, Node* out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return base::Errorf("open {}: {}", path, std::generic_category().message(errno));
  }
  std::string text;
  char buffer[16384];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may change errno.
  int error = errno;
  std::fclose(file);
  if (failed) return base::Errorf("read {}: {}", path, std::generic_category().message(error));
  return base::Wrap(path + ": ", Parse(text, out));
}

}  // namespace yaml
