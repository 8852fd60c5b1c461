// A small push parser over expat for the workbook readers: start and end
// element callbacks with local names (namespace prefixes dropped) and the
// character data in between. One thread at a time.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace kv::workbook {

struct XmlAttrs {
  const char** raw;
  // The value of the attribute with this local name (prefix ignored), or null.
  const char* get(std::string_view local) const;
};

class XmlStream {
 public:
  std::function<void(std::string_view name, const XmlAttrs& attrs)> on_start;
  std::function<void(std::string_view name)> on_end;
  std::function<void(std::string_view text)> on_text;  // only while text_wanted is true
  bool text_wanted = false;
  bool qualified_names = false;  // pass "office:value" rather than "value"

  XmlStream();
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // Feeds one chunk; the last call passes final = true. Errors carry expat's text and line.
  std::expected<void, std::string> feed(std::string_view chunk, bool final);
  // Stops the parse from inside a callback; feed then answers success.
  void stop();
  // Stops the parse with an error that feed then answers.
  void refuse(std::string why);
  bool stopped() const { return stopped_; }

 private:
  void* parser_;
  bool stopped_ = false;
  std::string refusal_;
};

std::string_view local_name(std::string_view qualified);

}  // namespace kv::workbook
