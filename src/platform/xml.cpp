// XML through libxml2's text writer and text reader.
#include "xml.h"

#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>

#include <cstring>

namespace {

const xmlChar *x(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
// A null from libxml2 (no such name or value) becomes an empty string, since a std::string must
// not be built from null.
std::string s(const xmlChar *v) { return v ? reinterpret_cast<const char *>(v) : ""; }

}  // namespace

XML_WRITER::XML_WRITER() {
  buffer_ = xmlBufferCreate();
  if (buffer_) writer_ = xmlNewTextWriterMemory(static_cast<xmlBufferPtr>(buffer_), 0);
  if (!writer_) {
    failed_ = true;
    return;
  }
  auto *w = static_cast<xmlTextWriterPtr>(writer_);
  step(xmlTextWriterSetIndent(w, 1));
  step(xmlTextWriterSetIndentString(w, x("  ")));
  step(xmlTextWriterStartDocument(w, "1.0", "UTF-8", nullptr));
}

XML_WRITER::~XML_WRITER() {
  // The writer goes first, because freeing it flushes into the buffer. After finish writer_ is
  // null and only the buffer is left to free.
  if (writer_) xmlFreeTextWriter(static_cast<xmlTextWriterPtr>(writer_));
  if (buffer_) xmlBufferFree(static_cast<xmlBufferPtr>(buffer_));
}

// libxml2 answers a negative number on error. Nothing clears the flag, so one failed step turns
// the later calls into no-ops and makes finish return an empty string.
void XML_WRITER::step(int result) {
  if (result < 0) failed_ = true;
}

void XML_WRITER::start(const char *name) {
  if (!failed_) step(xmlTextWriterStartElement(static_cast<xmlTextWriterPtr>(writer_), x(name)));
}

// Must come after start and before the element's text or children; libxml2 refuses it later, and
// the whole document then fails.
void XML_WRITER::attribute(const char *name, const std::string &value) {
  if (!failed_) step(xmlTextWriterWriteAttribute(static_cast<xmlTextWriterPtr>(writer_), x(name), x(value.c_str())));
}

void XML_WRITER::text(const std::string &value) {
  if (!failed_) step(xmlTextWriterWriteString(static_cast<xmlTextWriterPtr>(writer_), x(value.c_str())));
}

void XML_WRITER::end() {
  if (!failed_) step(xmlTextWriterEndElement(static_cast<xmlTextWriterPtr>(writer_)));
}

void XML_WRITER::element(const char *name, const std::string &value) {
  start(name);
  text(value);
  end();
}

std::string XML_WRITER::finish() {
  if (failed_) return "";
  step(xmlTextWriterEndDocument(static_cast<xmlTextWriterPtr>(writer_)));
  xmlFreeTextWriter(static_cast<xmlTextWriterPtr>(writer_));  // flushes into the buffer
  writer_ = nullptr;
  if (failed_) return "";
  return s(xmlBufferContent(static_cast<xmlBufferPtr>(buffer_)));
}

bool XML_READ_ELEMENTS(const std::string &document, std::vector<XML_ELEMENT> *out) {
  out->clear();
  xmlTextReaderPtr r = xmlReaderForMemory(document.data(), int(document.size()), nullptr, nullptr,
                                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!r) return false;
  std::vector<size_t> open;  // the elements whose text is being read, by depth
  int result;
  while ((result = xmlTextReaderRead(r)) == 1) {
    const int depth = xmlTextReaderDepth(r);
    switch (xmlTextReaderNodeType(r)) {
      case XML_READER_TYPE_ELEMENT: {
        XML_ELEMENT e;
        e.name = s(xmlTextReaderConstLocalName(r));
        e.depth = depth;
        // Asked before the attributes are walked, because libxml2 answers no once the reader
        // stands on an attribute.
        const bool empty = xmlTextReaderIsEmptyElement(r) == 1;
        while (xmlTextReaderMoveToNextAttribute(r) == 1)
          e.attributes[s(xmlTextReaderConstLocalName(r))] = s(xmlTextReaderConstValue(r));
        out->push_back(std::move(e));
        // Cuts off deeper elements that have ended. The vector holds indexes into out, not
        // pointers, since push_back may move the elements.
        open.resize(size_t(depth) + 1);
        open[size_t(depth)] = empty ? SIZE_MAX : out->size() - 1;
        break;
      }
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
        // Text lies one level below its element: at depth 2 it belongs to open[1], and once that
        // element has ended, text at depth 1 goes to open[0] again. Pieces split by a child are
        // joined.
        if (depth > 0 && size_t(depth) <= open.size() && open[size_t(depth) - 1] != SIZE_MAX)
          (*out)[open[size_t(depth) - 1]].text += s(xmlTextReaderConstValue(r));
        break;
      // Blank text between elements has a node type of its own and ends here, so indentation is
      // not collected.
      default:
        break;
    }
  }
  xmlFreeTextReader(r);
  // 0 means the end was reached; a parse error leaves a negative number.
  return result == 0;
}
