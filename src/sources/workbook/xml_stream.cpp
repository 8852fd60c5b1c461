/*
 * Connects expat's C callbacks to the handlers of an XmlStream. The constructor gives expat the
 * object's own address as user data, and the callbacks cast it back to reach the handlers and the
 * name settings. Chunks go in through feed; stop and refuse end the parse from inside a handler,
 * and what they leave behind tells feed whether to answer success or an error.
 */
#include "sources/workbook/xml_stream.h"

#include <expat.h>

#include <cstring>

namespace kv::workbook {

std::string_view local_name(std::string_view q) {
  // The last colon decides: "a:b" gives "b". The result is a view into the argument and lives no
  // longer than it.
  auto colon = q.rfind(':');
  return colon == std::string_view::npos ? q : q.substr(colon + 1);
}

const char* XmlAttrs::get(std::string_view local) const {
  // Expat lists names and values in turn and ends with a null, hence the step of two. The first
  // match wins.
  for (const char** a = raw; a && *a; a += 2) {
    if (local_name(a[0]) == local) return a[1];
  }
  return nullptr;
}

namespace {
void XMLCALL start_cb(void* ud, const XML_Char* name, const XML_Char** attrs) {
  auto* s = static_cast<XmlStream*>(ud);
  if (s->on_start) s->on_start(s->qualified_names ? std::string_view(name) : local_name(name), XmlAttrs{attrs});
}
void XMLCALL end_cb(void* ud, const XML_Char* name) {
  auto* s = static_cast<XmlStream*>(ud);
  if (s->on_end) s->on_end(s->qualified_names ? std::string_view(name) : local_name(name));
}
void XMLCALL text_cb(void* ud, const XML_Char* text, int len) {
  auto* s = static_cast<XmlStream*>(ud);
  if (s->text_wanted && s->on_text) s->on_text(std::string_view(text, static_cast<std::size_t>(len)));
}
// Workbook parts never carry a document type declaration; one that does could define
// entities that expand far beyond the part's size, so the parse stops there.
void XMLCALL doctype_cb(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<XmlStream*>(ud)->refuse("document type declarations are not allowed in a workbook part");
}
}  // namespace

XmlStream::XmlStream() {
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetUserData(p, this);
  XML_SetElementHandler(p, start_cb, end_cb);
  XML_SetCharacterDataHandler(p, text_cb);
  XML_SetStartDoctypeDeclHandler(p, doctype_cb);
  parser_ = p;
}

void XmlStream::refuse(std::string why) {
  refusal_ = std::move(why);
  XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
}

XmlStream::~XmlStream() { XML_ParserFree(static_cast<XML_Parser>(parser_)); }

void XmlStream::stop() {
  stopped_ = true;
  XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
}

std::expected<void, std::string> XmlStream::feed(std::string_view chunk, bool final) {
  if (!refusal_.empty()) return std::unexpected(refusal_);
  if (stopped_) return {};
  auto p = static_cast<XML_Parser>(parser_);
  // XML_Parse also reports an error after stop or refuse, so both are checked before expat's own
  // message is used.
  if (XML_Parse(p, chunk.data(), static_cast<int>(chunk.size()), final ? 1 : 0) == XML_STATUS_ERROR) {
    if (!refusal_.empty()) return std::unexpected(refusal_);
    if (stopped_) return {};
    return std::unexpected(std::string(XML_ErrorString(XML_GetErrorCode(p))) + " at line " +
                           std::to_string(XML_GetCurrentLineNumber(p)));
  }
  return {};
}

}  // namespace kv::workbook
