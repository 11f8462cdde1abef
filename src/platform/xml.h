// XML written and read through libxml2 (loaded at its first call, lazy_libs.cpp): a writer of
// elements, attributes and text that escapes whatever a value holds (names with '&', '<',
// quotes and letters beyond ASCII come out as well-formed UTF-8), and a reader that lists a
// document's elements in order.
//
// Any thread; one object on one thread at a time. Failures come back as false or an empty
// document, never as a partial one.
#pragma once

#include <map>
#include <string>
#include <vector>

class XML_WRITER {
 public:
  XML_WRITER();
  ~XML_WRITER();
  XML_WRITER(const XML_WRITER &) = delete;
  XML_WRITER &operator=(const XML_WRITER &) = delete;

  void start(const char *name);
  void attribute(const char *name, const std::string &value);
  void text(const std::string &value);
  void end();
  // start, text, end.
  void element(const char *name, const std::string &value);
  // The document, UTF-8 with its declaration; empty when any step failed.
  std::string finish();

 private:
  void step(int result);
  void *buffer_ = nullptr;
  void *writer_ = nullptr;
  bool failed_ = false;
};

struct XML_ELEMENT {
  std::string name;  // the local name (no prefix)
  std::map<std::string, std::string> attributes;
  std::string text;  // the text directly inside it
  int depth = 0;     // 0 for the root
};
// The document's elements in document order; false for a document that is not well-formed.
bool XML_READ_ELEMENTS(const std::string &document, std::vector<XML_ELEMENT> *out);
