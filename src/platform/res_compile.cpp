// Resource compiler: lexer, parser with per-type templates, and the file writer.
#include "res_compile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>

#include <png.h>

#include "bytes.h"
#include "cp1252.h"
#include "res.h"

namespace rescomp {

namespace {

// ---- lexer --------------------------------------------------------------------------------

enum class Tok { End, Ident, Number, String, Hex, CharLit, Punct };

// The kind decides which fields mean something. String and Hex tokens carry decoded bytes in text,
// not the source spelling, and a CharLit fills both text and number. Line and column are those of
// the token's first character, so errors can point at it later.
struct Token {
  Tok kind = Tok::End;
  std::string text;   // identifier, punctuation, or decoded cp1252 bytes
  s64 number = 0;     // Number (and CharLit as a value)
  int line = 1, col = 1;
};

// Raised inside the compiler only; parse() turns it into the error text.
struct CompileError {
  // Both count from 1. parse() puts them between the file name and the message, as in
  // "menus.r:12:5: message".
  int line, col;
  std::string message;
};

// Reads the source once from front to back. Apart from comments and blanks, which it drops, each
// call of next() answers one token; a malformed one throws CompileError at the spot, so the parser
// never sees a half-read token.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // At the end of the source the token keeps its default kind End, and further calls answer End
  // again. The tests below look at the first character and at most one more, so the order matters
  // only for '-' and '$', which need their second character to be told apart.
  Token next() {
    skip_blanks();
    Token t;
    t.line = line_;
    t.col = col_;
    if (i_ >= s_.size()) return t;
    char c = s_[i_];
    if (is_ident_start(c)) {
      t.kind = Tok::Ident;
      while (i_ < s_.size() && is_ident_char(s_[i_])) t.text += get();
      return t;
    }
    // A minus belongs to the number only when a digit follows directly: "-5" is one token, while
    // "- 5" falls through to the unexpected-character error.
    if (is_digit(c) || (c == '-' && i_ + 1 < s_.size() && is_digit(s_[i_ + 1]))) {
      t.kind = Tok::Number;
      t.number = lex_number(t);
      return t;
    }
    if (c == '"') {
      t.kind = Tok::String;
      t.text = lex_quoted('"', t);
      return t;
    }
    if (c == '\'') {
      t.kind = Tok::CharLit;
      t.text = lex_quoted('\'', t);
      // The length is checked after decoding, so an escape or an accented letter counts as one
      // byte. Short type names need their blanks: 'STR ' passes and 'STR' does not.
      if (t.text.size() != 4) throw CompileError{t.line, t.col, "a four-character literal must hold exactly 4 bytes"};
      // The first character becomes the highest byte, so 'STR#' gives 0x53545223. The value comes
      // from 32 unsigned bits and is therefore never negative here.
      t.number = s64(bytes::get_u32_be(reinterpret_cast<const u8 *>(t.text.data())));
      return t;
    }
    if (c == '$' && i_ + 1 < s_.size() && s_[i_ + 1] == '"') {
      get();
      t.kind = Tok::Hex;
      t.text = lex_hex(t);
      return t;
    }
    if (c == '-' && i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
      // -'abcd' : a negated four-character value
      get();
      // The minus has been consumed and a quote is next, so this call reads the literal itself.
      // The result is turned into a Number placed at the minus sign: integer() takes it, but
      // ostype() refuses it because it accepts only CharLit.
      Token v = next();
      v.kind = Tok::Number;
      v.number = -v.number;
      v.line = t.line;
      v.col = t.col;
      return v;
    }
    if (c == '(' || c == ')' || c == '{' || c == '}' || c == ',' || c == ';') {
      t.kind = Tok::Punct;
      t.text = std::string(1, get());
      return t;
    }
    throw CompileError{line_, col_, std::string("unexpected character '") + printable(c) + "'"};
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
  static bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }
  static std::string printable(char c) {
    if (u8(c) >= 0x20 && u8(c) < 0x7F) return std::string(1, c);
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02X", u8(c));
    return b;
  }

  // The only place that moves i_, which keeps line and column in step with it. It does not test
  // for the end, so callers check i_ first. For a two-byte letter such as C3 A9 the first byte
  // raises the column and the second does not.
  char get() {
    char c = s_[i_++];
    if (c == '\n') {
      ++line_;
      col_ = 1;
    } else if ((u8(c) & 0xC0) != 0x80) {
      ++col_;  // columns count characters, not UTF-8 continuation bytes
    }
    return c;
  }

  void skip_blanks() {
    for (;;) {
      while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) get();
      if (i_ + 1 < s_.size() && s_[i_] == '/' && s_[i_ + 1] == '/') {
        while (i_ < s_.size() && s_[i_] != '\n') get();
        continue;
      }
      if (i_ + 1 < s_.size() && s_[i_] == '/' && s_[i_ + 1] == '*') {
        int l = line_, c = col_;
        get();
        get();
        while (i_ + 1 < s_.size() && !(s_[i_] == '*' && s_[i_ + 1] == '/')) get();
        if (i_ + 1 >= s_.size()) throw CompileError{l, c, "unterminated comment"};
        get();
        get();
        continue;
      }
      return;
    }
  }

  // Called only when a digit, or a minus and a digit, lies at i_, so the first reads need no end
  // check. The magnitude is built unsigned and the sign is applied last.
  s64 lex_number(const Token &t) {
    bool neg = false;
    if (s_[i_] == '-') {
      neg = true;
      get();
    }
    int base = 10;
    if (s_[i_] == '0' && i_ + 1 < s_.size() && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X')) {
      base = 16;
      get();
      get();
    }
    u64 v = 0;
    int digits = 0;
    while (i_ < s_.size()) {
      char c = s_[i_];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (base == 16 && c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (base == 16 && c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else if (is_ident_char(c))
        throw CompileError{line_, col_, "bad digit in number"};
      else
        break;
      get();
      // Tested before multiplying, since the product itself could wrap. In decimal, with v at
      // 1844674407370955161, a further digit 5 gives exactly the largest u64 and passes; for a
      // digit 6 the quotient drops by one and the number is refused.
      if (v > (UINT64_MAX - u64(d)) / u64(base)) throw CompileError{t.line, t.col, "number too large"};
      v = v * u64(base) + u64(d);
      ++digits;
    }
    // Reached with no digits by a bare "0x", whose prefix is consumed before the loop starts.
    if (!digits) throw CompileError{t.line, t.col, "number without digits"};
    if (v > u64(INT64_MAX)) {
      // Only u64 items take these; they are carried as their two's-complement value.
      if (neg) throw CompileError{t.line, t.col, "number too large"};
      return s64(v);
    }
    return neg ? -s64(v) : s64(v);
  }

  int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::string lex_hex(const Token &t) {
    get();  // opening quote
    std::string out;
    // The first digit of a pair waits here, with -1 for none. For "4E" the 4 waits, then E
    // completes 4 * 16 + 14 = 0x4E.
    int pending = -1;
    for (;;) {
      if (i_ >= s_.size()) throw CompileError{t.line, t.col, "unterminated hex string"};
      char c = s_[i_];
      if (c == '"') {
        get();
        break;
      }
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        // Blanks and line ends may stand between pairs but not inside one: "4E 71" is two bytes,
        // "4 E71" is an error.
        if (pending >= 0) throw CompileError{line_, col_, "hex digits come in pairs"};
        get();
        continue;
      }
      int d = hexval(c);
      if (d < 0) throw CompileError{line_, col_, std::string("bad hex digit '") + printable(c) + "'"};
      get();
      if (pending < 0) {
        pending = d;
      } else {
        out += char(pending * 16 + d);
        pending = -1;
      }
    }
    if (pending >= 0) throw CompileError{t.line, t.col, "odd number of hex digits"};
    return out;
  }

  // A quoted text, decoded: UTF-8 characters become cp1252 bytes, escapes are applied.
  std::string lex_quoted(char quote, const Token &t) {
    get();
    std::string out;
    for (;;) {
      // A raw line end never belongs to a quoted text, so a forgotten quote is reported at its own
      // line and does not swallow the rest of the file. Long texts are written as several adjacent
      // strings, which Parser::string() joins.
      if (i_ >= s_.size() || s_[i_] == '\n')
        throw CompileError{t.line, t.col, quote == '"' ? "unterminated string" : "unterminated four-character literal"};
      // Taken before anything is consumed, so an error in an escape points at its backslash.
      int l = line_, c = col_;
      char ch = s_[i_];
      if (ch == quote) {
        get();
        return out;
      }
      if (ch == '\\') {
        get();
        if (i_ >= s_.size()) throw CompileError{l, c, "unterminated escape"};
        char e = get();
        switch (e) {
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case '0': out += '\0'; break;
          case '\\': out += '\\'; break;
          case '"': out += '"'; break;
          case '\'': out += '\''; break;
          case 'x': {
            int h1 = i_ < s_.size() ? hexval(s_[i_]) : -1;
            int h2 = i_ + 1 < s_.size() ? hexval(s_[i_ + 1]) : -1;
            if (h1 < 0 || h2 < 0) throw CompileError{l, c, "\\x takes two hex digits"};
            get();
            get();
            out += char(h1 * 16 + h2);
            break;
          }
          case 'u': {
            if (i_ >= s_.size() || s_[i_] != '{') throw CompileError{l, c, "\\u takes {hex digits}"};
            get();
            u32 cp = 0;
            int n = 0;
            // Six digits at most keep cp within 24 bits, so the u32 cannot overflow. A seventh
            // digit ends the loop and then fails the test for the closing brace.
            while (i_ < s_.size() && hexval(s_[i_]) >= 0 && n < 6) {
              cp = cp * 16 + u32(hexval(get()));
              ++n;
            }
            if (!n || i_ >= s_.size() || s_[i_] != '}') throw CompileError{l, c, "\\u takes {hex digits}"};
            get();
            u8 b;
            if (!cp1252::from_unicode(char32_t(cp), b)) {
              char m[64];
              std::snprintf(m, sizeof m, "U+%04X has no cp1252 form", cp);
              throw CompileError{l, c, m};
            }
            out += char(b);
            break;
          }
          default:
            throw CompileError{l, c, std::string("unknown escape \\") + printable(e)};
        }
        continue;
      }
      // The cast matters where char is signed: without it the bytes of a UTF-8 letter would be
      // negative and count as control characters. A raw tab is let through.
      if (u8(ch) < 0x20 && ch != '\t') throw CompileError{l, c, "control character in a string (use an escape)"};
      char32_t cp;
      std::size_t j = i_;
      // The decoder works on a copy of the position; the loop after it then walks i_ up to j
      // through get(), so that the column stays right.
      if (!cp1252::decode_utf8(s_, j, cp)) throw CompileError{l, c, "malformed UTF-8"};
      while (i_ < j) get();
      u8 b;
      if (!cp1252::from_unicode(cp, b)) {
        char m[64];
        std::snprintf(m, sizeof m, "U+%04X has no cp1252 form", u32(cp));
        throw CompileError{l, c, m};
      }
      out += char(b);
    }
  }

  // A view, not a copy: the source text must outlive the lexer. parse() keeps to this by using its
  // Parser only during the call.
  std::string_view s_;
  std::size_t i_ = 0;
  int line_ = 1, col_ = 1;
};

// ---- parser -------------------------------------------------------------------------------

class Parser;
using TemplateProc = void (*)(Parser &p, const Resource &r, std::vector<u8> &out);

// A recursive-descent parser with one token of lookahead. tok_ is the next token not yet consumed;
// peek() and the is_ and accept_ calls decide by it, and only take() moves on. The type templates
// below work through the same public calls.
class Parser {
 public:
  // The first token is read here, so a bad first character already throws from the constructor.
  // That is why parse() builds the Parser inside its try block.
  Parser(std::string_view src, std::string dir) : lex_(src), dir_(std::move(dir)) { tok_ = lex_.next(); }
  // The source file's folder: files the source names are found from there.
  const std::string &dir() const { return dir_; }

  const Token &peek() const { return tok_; }
  // Answers a copy, because tok_ is overwritten at once. The token after it is lexed now, so a
  // malformed one is reported before the caller has looked at the token it took.
  Token take() {
    Token t = tok_;
    tok_ = lex_.next();
    return t;
  }
  // Ends the parse by throwing, so code after a call may rely on the tested condition. The form
  // without a token points at the one not yet consumed; after take(), pass the taken token to keep
  // the position.
  [[noreturn]] void fail(const Token &t, const std::string &msg) { throw CompileError{t.line, t.col, msg}; }
  [[noreturn]] void fail(const std::string &msg) { fail(tok_, msg); }

  bool is_punct(char c) const { return tok_.kind == Tok::Punct && tok_.text[0] == c; }
  bool accept_punct(char c) {
    if (!is_punct(c)) return false;
    take();
    return true;
  }
  void expect_punct(char c) {
    if (!accept_punct(c)) fail(std::string("expected '") + c + "'" + found());
  }
  std::string found() const {
    switch (tok_.kind) {
      case Tok::End: return ", found the end of the file";
      case Tok::Ident: return ", found '" + tok_.text + "'";
      case Tok::Punct: return ", found '" + tok_.text + "'";
      case Tok::Number: return ", found a number";
      case Tok::String: return ", found a string";
      case Tok::Hex: return ", found a hex string";
      case Tok::CharLit: return ", found a four-character literal";
    }
    return "";
  }

  s64 integer(s64 lo, s64 hi, const char *what) {
    // A four-character literal counts as a number too, so `u32 'abcd'` stores those four bytes.
    // Both bounds are inclusive, and a value out of range is reported at its own token.
    if (tok_.kind != Tok::Number && tok_.kind != Tok::CharLit) fail(std::string("expected ") + what + found());
    Token t = take();
    if (t.number < lo || t.number > hi) {
      fail(t, std::string(what) + " out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")");
    }
    return t.number;
  }
  // One or more adjacent strings, joined.
  std::string string(const char *what = "a string") {
    // Checked first so that an empty answer means an empty text was written, never that none was
    // there. Limits on length must be tested by the caller on the joined result: two strings of
    // 200 bytes make one of 400.
    if (tok_.kind != Tok::String) fail(std::string("expected ") + what + found());
    std::string s;
    while (tok_.kind == Tok::String) s += take().text;
    return s;
  }
  OSType ostype() {
    if (tok_.kind != Tok::CharLit) fail("expected a four-character type such as 'STR#'" + found());
    // Fits 32 bits without loss, as the lexer made the number from exactly four bytes.
    return OSType(u32(take().number));
  }

  void statements(std::vector<Resource> &out);

 private:
  void body_data(std::vector<u8> &out);

  Lexer lex_;
  std::string dir_;
  Token tok_;
};

// Appends to out and keeps what is there. The length is tested before the cast, since 256 would
// otherwise be stored as 0. Callers note `at` before reading the text, so that the error points at
// its first string.
void put_pstring(Parser &p, const Token &at, const std::string &s, std::vector<u8> &out) {
  if (s.size() > 255) p.fail(at, "a counted string holds at most 255 bytes (this one has " + std::to_string(s.size()) + ")");
  out.push_back(u8(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

// 'STR#': u16 count, then counted strings.
void tmpl_str_list(Parser &p, const Resource &, std::vector<u8> &out) {
  // The strings are gathered first because their count is stored ahead of them. {"ab", "c"}
  // becomes 00 02, 02 61 62, 01 63. A comma after the last string is allowed; a comma left out
  // between two strings joins them into one entry.
  std::vector<std::string> items;
  Token first = p.peek();
  while (!p.is_punct('}')) {
    Token at = p.peek();
    std::string s = p.string("a string of the list");
    if (s.size() > 255) p.fail(at, "a list entry holds at most 255 bytes (this one has " + std::to_string(s.size()) + ")");
    items.push_back(std::move(s));
    if (!p.accept_punct(',')) break;
  }
  if (items.size() > 32767) p.fail(first, "too many strings in one list");
  bytes::Writer w;
  w.u16_be(u16(items.size()));
  for (const std::string &s : items) {
    w.u8_(u8(s.size()));
    w.bytes(s);
  }
  out = w.take();
}

// 'STR ': one counted string.
void tmpl_str(Parser &p, const Resource &, std::vector<u8> &out) {
  Token at = p.peek();
  put_pstring(p, at, p.string(), out);
}

// 'TEXT': the bytes of the strings.
void tmpl_text(Parser &p, const Resource &, std::vector<u8> &out) {
  // No count, length or end mark is stored. Commas between the strings are optional and leave no
  // trace, and an empty body gives a resource of zero bytes.
  while (p.peek().kind == Tok::String) {
    std::string s = p.string();
    out.insert(out.end(), s.begin(), s.end());
    p.accept_punct(',');
  }
}

// Four s16 coordinates separated by commas: top, left, bottom, right.
void put_rect(Parser &p, bytes::Writer &w) {
  for (int i = 0; i < 4; ++i) {
    if (i) p.expect_punct(',');
    // The cast keeps the two's-complement bits, so -1 is stored as FF FF.
    w.u16_be(u16(p.integer(-32768, 32767, "coordinate")));
  }
}

// 'DLOG': T, L, B, R, item list id, "title" -> the platform's dialog template (plain
// document frame, visible, with a close box, no reference constant).
void tmpl_dlog(Parser &p, const Resource &, std::vector<u8> &out) {
  bytes::Writer w;
  put_rect(p, w);
  p.expect_punct(',');
  // Held back because the template stores the item list id after the flags and the reference
  // constant, while the source names it straight after the rectangle.
  const s16 ditl = s16(p.integer(-32768, 32767, "item list id"));
  p.expect_punct(',');
  Token at = p.peek();
  const std::string title = p.string("the dialog's title");
  w.u16_be(0);   // frame kind
  w.u16_be(0x0100);  // visible
  w.u16_be(0x0100);  // close box
  w.u32_be(0);   // reference constant
  w.u16_be(u16(ditl));
  // Must come before the title: the assignment replaces out, and put_pstring then appends to it.
  // The fixed part is 20 bytes long.
  out = w.take();
  put_pstring(p, at, title, out);
}

// Item kinds of 'DITL' bodies and their stored type; `id` kinds carry an s16, the others text.
struct DitlKind {
  const char *name;
  u8 type;
  bool id;
};
// The keywords are matched exactly, case included. A new kind needs only a row here, as long as
// its data is either a text or a single id.
constexpr DitlKind kDitlKinds[] = {
    {.name = "user", .type = 0, .id = false},      {.name = "button", .type = 4, .id = false},
    {.name = "checkbox", .type = 5, .id = false},  {.name = "radio", .type = 6, .id = false},
    {.name = "control", .type = 7, .id = true},    {.name = "static", .type = 8, .id = false},
    {.name = "edit", .type = 16, .id = false},     {.name = "icon", .type = 32, .id = true},
    {.name = "picture", .type = 64, .id = true},
};

// 'DITL': items `[disabled] kind T, L, B, R [, "text" | , id]`, separated by ';'. Stored as
// count - 1, then per item a zero placeholder, the Rect, the type (128 added when disabled),
// the data length, the data and a pad byte after odd data.
void tmpl_ditl(Parser &p, const Resource &, std::vector<u8> &out) {
  // Items are built apart from the result, since their number has to be stored before them and is
  // known only at the closing brace.
  bytes::Writer items;
  u32 n = 0;
  while (!p.is_punct('}')) {
    // Empty items are passed over, so doubled or trailing separators do not add to the count.
    if (p.accept_punct(';')) continue;
    if (p.peek().kind != Tok::Ident) p.fail("expected an item kind (button, static, icon ...)" + p.found());
    Token kw = p.take();
    bool disabled = false;
    if (kw.text == "disabled") {
      disabled = true;
      if (p.peek().kind != Tok::Ident) p.fail("expected an item kind after 'disabled'" + p.found());
      kw = p.take();
    }
    const DitlKind *kind = nullptr;
    for (const DitlKind &k : kDitlKinds)
      if (kw.text == k.name) kind = &k;
    if (!kind) p.fail(kw, "unknown item kind '" + kw.text + "'");
    items.u32_be(0);
    put_rect(p, items);
    std::vector<u8> data;
    if (kind->id) {
      p.expect_punct(',');
      const u16 id = u16(p.integer(-32768, 32767, "resource id"));
      // High byte first, like the rest of the file: id 300 is stored as 01 2C, with a data length
      // of 2.
      data = {u8(id >> 8), u8(id)};
    } else if (p.accept_punct(',')) {
      Token at = p.peek();
      put_pstring(p, at, p.string("the item's text"), data);
      data.erase(data.begin());  // the length is the item's own length byte
    }
    // A plain button is stored as 4, a disabled one as 0x84.
    items.u8_(u8(kind->type | (disabled ? 0x80 : 0)));
    items.u8_(u8(data.size()));
    items.bytes(data.data(), data.size());
    // The fixed part of an item is 14 bytes, so padding odd data keeps the next item on an even
    // offset. The length byte does not count the pad: "Yes" is stored with length 3 and takes 4
    // bytes.
    if (data.size() & 1) items.u8_(0);
    if (++n > 32767) p.fail(kw, "too many items in one list");
  }
  bytes::Writer w;
  // One item is stored as 0 and an empty list as FF FF, which is -1. The limit inside the loop
  // keeps n within s16.
  w.u16_be(u16(s16(n) - 1));
  out = w.take();
  std::vector<u8> body = items.take();
  out.insert(out.end(), body.begin(), body.end());
}

// 'MENU': "title", then items: "text" optionally followed by `key "Q"` or `sub N` (a submenu,
// id 1 to 255); "-" is a separator.
// Stored as the platform's menu template: id, placeholders, every item enabled, the title,
// per item its text, icon 0, key, mark 0, style 0, and a closing zero byte.
void tmpl_menu(Parser &p, const Resource &r, std::vector<u8> &out) {
  bytes::Writer w;
  // statements() has read the id before it calls the template, so the menu's own id always equals
  // its resource id.
  w.u16_be(u16(r.id));
  w.zeros(8);  // width, height, definition, filler
  w.u32_be(0xFFFFFFFF);
  Token at = p.peek();
  std::vector<u8> b;
  put_pstring(p, at, p.string("the menu's title"), b);
  w.bytes(b.data(), b.size());
  // Each comma promises another item, so unlike in 'STR#' a trailing one is an error.
  while (p.accept_punct(',')) {
    at = p.peek();
    b.clear();
    put_pstring(p, at, p.string("a menu item"), b);
    // b[0] is the length byte. A zero there would look like the zero byte that closes the item
    // list and hide the items after it.
    if (b[0] == 0) p.fail(at, "a menu item needs a text");
    w.bytes(b.data(), b.size());
    u8 key = 0, mark = 0;
    if (p.peek().kind == Tok::Ident && p.peek().text == "key") {
      p.take();
      Token kt = p.peek();
      const std::string k = p.string("the key");
      if (k.size() != 1) p.fail(kt, "a key is one character");
      key = u8(k[0]);
    } else if (p.peek().kind == Tok::Ident && p.peek().text == "sub") {
      // A hierarchical item: key 27 and the submenu's id (1 to 255) in the mark.
      p.take();
      // For `sub 5` the four bytes after the item's text are 00 1B 05 00. An item takes either
      // `key` or `sub`, since both use the key byte.
      mark = u8(p.integer(1, 255, "submenu id"));
      key = 27;
    }
    w.u8_(0);
    w.u8_(key);
    w.u8_(mark);
    w.u8_(0);
  }
  w.u8_(0);
  out = w.take();
}

// 'MBAR': menu ids separated by commas; stored as u16 count and the ids.
void tmpl_mbar(Parser &p, const Resource &, std::vector<u8> &out) {
  // {128, 129} is stored as 00 02, 00 80, 00 81. A comma after the last id is allowed.
  std::vector<u16> ids;
  while (!p.is_punct('}')) {
    ids.push_back(u16(p.integer(-32768, 32767, "menu id")));
    if (!p.accept_punct(',')) break;
  }
  bytes::Writer w;
  w.u16_be(u16(ids.size()));
  for (u16 id : ids) w.u16_be(id);
  out = w.take();
}

// 'CURS': `hotspot V, H` and sixteen rows of sixteen characters, separated by commas
// (adjacent strings would join): 'X' black, 'o' white,
// '.' clear. Stored as the 32-byte image, the 32-byte mask and the hot spot.
void tmpl_curs(Parser &p, const Resource &, std::vector<u8> &out) {
  Token kw = p.peek();
  if (kw.kind != Tok::Ident || kw.text != "hotspot") p.fail("expected 'hotspot V, H'" + p.found());
  p.take();
  const s16 v = s16(p.integer(0, 15, "hot spot row"));
  p.expect_punct(',');
  const s16 h = s16(p.integer(0, 15, "hot spot column"));
  u16 image[16] = {}, mask[16] = {};
  for (int row = 0; row < 16; ++row) {
    // A comma left out between two rows is caught by the length test below, because the joined
    // string then has 32 characters.
    p.accept_punct(',');
    Token at = p.peek();
    const std::string line = p.string("a row of sixteen characters");
    if (line.size() != 16) p.fail(at, "a cursor row has sixteen characters");
    for (int col = 0; col < 16; ++col) {
      // The leftmost column is the highest bit: column 0 gives 0x8000 and column 3 gives 0x1000. A
      // row that starts "Xo" and is clear after that has image 0x8000 and mask 0xC000.
      const u16 bit = u16(0x8000 >> col);
      switch (line[col]) {
        case 'X': image[row] |= bit; mask[row] |= bit; break;
        case 'o': mask[row] |= bit; break;
        case '.': break;
        default: p.fail(at, "a cursor row holds only 'X', 'o' and '.'");
      }
    }
  }
  bytes::Writer w;
  for (u16 r : image) w.u16_be(r);
  for (u16 m : mask) w.u16_be(m);
  w.u16_be(u16(v));
  w.u16_be(u16(h));
  out = w.take();
}

// 'GSSB' and 'JVQB': a fixed number of s16 values separated by commas (five colour-icon ids
// of an icon button set; the eight fields of a branded button set).
template <int N>
void tmpl_s16_set(Parser &p, const Resource &r, std::vector<u8> &out) {
  bytes::Writer w;
  for (int i = 0; i < N; ++i) {
    if (i) p.expect_punct(',');
    w.u16_be(u16(p.integer(-32768, 32767, "value")));
  }
  // Catches a value too many; one too few has already failed on the missing comma in the loop.
  if (!p.is_punct('}'))
    p.fail("a '" + bytes::fourcc_text(r.type) + "' holds " + std::to_string(N) + " values" + p.found());
  out = w.take();
}

// 'clut': entries `R, G, B` separated by ';' (16-bit components); stored as seed 0, flags 0,
// count - 1, then per entry its index and the three components.
void tmpl_clut(Parser &p, const Resource &, std::vector<u8> &out) {
  bytes::Writer entries;
  u32 n = 0;
  while (!p.is_punct('}')) {
    if (p.accept_punct(';')) continue;
    Token at = p.peek();
    // Tested before the entry is added, so the highest index stored is 255.
    if (n == 256) p.fail(at, "a colour table holds at most 256 entries");
    entries.u16_be(u16(n++));
    for (int i = 0; i < 3; ++i) {
      if (i) p.expect_punct(',');
      entries.u16_be(u16(p.integer(0, 0xFFFF, "colour component")));
    }
  }
  if (n == 0) p.fail("a colour table needs at least one entry");
  bytes::Writer w;
  w.u32_be(0);
  w.u16_be(0);
  // Cannot wrap, as an empty table was refused above. Two entries are stored with 1 here, in 24
  // bytes overall: 8 of header and 8 for each entry.
  w.u16_be(u16(n - 1));
  out = w.take();
  std::vector<u8> body = entries.take();
  out.insert(out.end(), body.begin(), body.end());
}

// 'cicn': `png "file"` (relative to the source file's folder), at most 256 x 256 pixels.
// Stored as width and height (u16), then the rows of A, R, G, B pixels.
void tmpl_cicn(Parser &p, const Resource &, std::vector<u8> &out) {
  Token kw = p.peek();
  if (kw.kind != Tok::Ident || kw.text != "png") p.fail("expected 'png \"file\"'" + p.found());
  p.take();
  Token at = p.peek();
  std::string path = p.string("the PNG file's path");
  // An absolute path is used as written. When the source name had no folder, the path is left
  // alone and so counts from the working directory.
  if (!path.empty() && path[0] != '/' && !p.dir().empty()) path = p.dir() + "/" + path;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) p.fail(at, "cannot read PNG " + path + ": " + img.message);
  // Set after the header has been read, because that call fills in the file's own format. It must
  // stand before PNG_IMAGE_SIZE, which works out the buffer from it at four bytes a pixel.
  img.format = PNG_FORMAT_ARGB;
  // Checked before the pixel buffer is allocated, so a huge picture costs no memory. The image is
  // freed by hand first, since fail() throws and nothing else would release it.
  if (img.width == 0 || img.height == 0 || img.width > kCICN_MAX_SIDE || img.height > kCICN_MAX_SIDE) {
    png_image_free(&img);
    p.fail(at, "a colour icon is 1 to 256 pixels wide and high: " + path);
  }
  std::vector<u8> pixels(PNG_IMAGE_SIZE(img));
  // The row stride 0 packs the rows without gaps, top row first, which is the layout stored below.
  // No background is given, as the alpha channel is kept.
  if (!png_image_finish_read(&img, nullptr, pixels.data(), 0, nullptr)) {
    const std::string why = img.message;
    png_image_free(&img);
    p.fail(at, "cannot read PNG " + path + ": " + why);
  }
  bytes::Writer w;
  w.u16_be(u16(img.width));
  w.u16_be(u16(img.height));
  w.bytes(pixels.data(), pixels.size());
  out = w.take();
}

struct Template {
  OSType type;
  TemplateProc proc;
};
// Types that `resource` knows; more typed records join this table.
const Template kTemplates[] = {
    {FOURCC("STR#"), tmpl_str_list},
    {FOURCC("STR "), tmpl_str},
    {FOURCC("TEXT"), tmpl_text},
    {FOURCC("DLOG"), tmpl_dlog},
    {FOURCC("DITL"), tmpl_ditl},
    {FOURCC("MENU"), tmpl_menu},
    {FOURCC("MBAR"), tmpl_mbar},
    {FOURCC("CURS"), tmpl_curs},
    {FOURCC("clut"), tmpl_clut},
    {FOURCC("cicn"), tmpl_cicn},
    {FOURCC("GSSB"), tmpl_s16_set<5>},
    {FOURCC("JVQB"), tmpl_s16_set<8>},
};

// The free-form body of a `data` statement: items are stored in the order written, big-endian,
// with nothing between them. It stops at the closing brace without consuming it, as the templates
// do.
void Parser::body_data(std::vector<u8> &out) {
  bytes::Writer w;
  while (!is_punct('}')) {
    if (tok_.kind == Tok::End) fail("expected '}'" + found());
    // Commas are only for the reader here; items may follow each other without them.
    if (accept_punct(',')) continue;
    // A bare string adds just its bytes. Use pstring for a length byte in front or cstring for a
    // zero byte behind.
    if (tok_.kind == Tok::String) {
      w.bytes(string());
      continue;
    }
    if (tok_.kind == Tok::Hex) {
      w.bytes(take().text);
      continue;
    }
    if (tok_.kind != Tok::Ident) fail("expected a data item (string, $\"hex\", u8 .. s64, ostype, pstring, cstring, rect, point, fill, align)" + found());
    Token kw = take();
    const std::string &k = kw.text;
    if (k == "u8") {
      w.u8_(u8(integer(0, 0xFF, "u8 value")));
    } else if (k == "s8") {
      w.u8_(u8(integer(-128, 127, "s8 value")));
    } else if (k == "u16") {
      w.u16_be(u16(integer(0, 0xFFFF, "u16 value")));
    } else if (k == "s16") {
      w.u16_be(u16(integer(-32768, 32767, "s16 value")));
    } else if (k == "u32") {
      w.u32_be(u32(integer(0, 0xFFFFFFFFll, "u32 value")));
    } else if (k == "s32") {
      w.u32_be(u32(integer(INT32_MIN, INT32_MAX, "s32 value")));
    } else if (k == "u64" || k == "s64") {
      // Both share a branch because only the 64 bits matter: 0xFFFFFFFFFFFFFFFF arrives from the
      // lexer as -1, and the cast turns it back into the same bits.
      w.u64_be(u64(integer(INT64_MIN, INT64_MAX, "64-bit value")));
    } else if (k == "ostype") {
      w.u32_be(ostype());
    } else if (k == "pstring") {
      Token at = tok_;
      std::vector<u8> b;
      put_pstring(*this, at, string(), b);
      w.bytes(b.data(), b.size());
    } else if (k == "cstring") {
      Token at = tok_;
      std::string s = string();
      // A reader of the stored text would stop at the first zero byte and lose the rest.
      if (s.find('\0') != std::string::npos) fail(at, "a C string cannot hold a NUL");
      w.bytes(s);
      w.u8_(0);
    } else if (k == "rect" || k == "point") {
      int n = k == "rect" ? 4 : 2;
      for (int i = 0; i < n; ++i) {
        if (i) expect_punct(',');
        w.u16_be(u16(integer(-32768, 32767, "coordinate")));
      }
    } else if (k == "fill") {
      w.zeros(std::size_t(integer(0, 1 << 24, "fill count")));
    } else if (k == "align") {
      // The writer holds this resource alone, so the alignment counts from the resource's first
      // byte and says nothing about its place in the file.
      w.align(std::size_t(integer(1, 4096, "alignment")));
    } else {
      fail(kw, "unknown data item '" + k + "'");
    }
  }
  out = w.take();
}

// Reads statements of the form `resource 'TYPE' (id, "name", attribute ...) { body }`, or the same
// with `data`, up to the end of the source. The first error throws and ends the run; what was
// gathered until then is dropped by parse().
void Parser::statements(std::vector<Resource> &out) {
  while (tok_.kind != Tok::End) {
    if (accept_punct(';')) continue;
    if (tok_.kind != Tok::Ident || (tok_.text != "resource" && tok_.text != "data"))
      fail("expected 'resource' or 'data'" + found());
    Token kw = take();
    bool is_data = kw.text == "data";
    Resource r;
    r.line = kw.line;
    Token type_tok = tok_;
    r.type = ostype();
    TemplateProc proc = nullptr;
    // The template is looked up before the parenthesis is read, so an unknown type is reported at
    // its own token. `data` takes any type, including those that have a template.
    if (!is_data) {
      for (const Template &t : kTemplates)
        if (t.type == r.type) proc = t.proc;
      if (!proc)
        fail(type_tok, "no template for type '" + bytes::fourcc_text(r.type) + "'; build it with 'data'");
    }
    expect_punct('(');
    r.id = s16(integer(-32768, 32767, "resource id"));
    // The name and the attributes may come in any order, and repeating an attribute changes
    // nothing.
    while (accept_punct(',')) {
      if (tok_.kind == Tok::String) {
        Token at = tok_;
        // Tested by the flag and not by an empty name, because "" is a name that can be given:
        // write_map() stores it as an entry of length 0, apart from having none.
        if (r.named) fail(at, "the resource already has a name");
        r.name = string();
        if (r.name.size() > 255) fail(at, "a resource name holds at most 255 bytes");
        r.named = true;
        continue;
      }
      if (tok_.kind != Tok::Ident) fail("expected a name or an attribute" + found());
      Token a = take();
      static const std::map<std::string, u8> kAttrs = {{"sysheap", resSysHeap},     {"purgeable", resPurgeable},
                                                        {"locked", resLocked},       {"protected", resProtected},
                                                        {"preload", resPreload}};
      auto it = kAttrs.find(a.text);
      if (it == kAttrs.end()) fail(a, "unknown attribute '" + a.text + "'");
      r.attrs |= it->second;
    }
    expect_punct(')');
    expect_punct('{');
    if (is_data)
      body_data(r.data);
    else
      proc(*this, r, r.data);
    // Also the check that the body was used up: whatever a template left unread, such as a second
    // title in a 'DLOG', is reported here.
    expect_punct('}');
    out.push_back(std::move(r));
  }
}

}  // namespace

// On failure out is left as it was and error gets one line with file, line and column. Only
// CompileError is turned into such a text; other exceptions, such as running out of memory, pass
// through to the caller.
bool parse(std::string_view source, std::string_view file_name, std::vector<Resource> &out, std::string &error) {
  std::vector<Resource> res;
  try {
    const std::size_t slash = file_name.rfind('/');
    Parser p(source, slash == std::string_view::npos ? std::string() : std::string(file_name.substr(0, slash)));
    p.statements(res);
  } catch (const CompileError &e) {
    error = std::string(file_name) + ":" + std::to_string(e.line) + ":" + std::to_string(e.col) + ": " + e.message;
    return false;
  }
  // Duplicates are reported against the source, where they can be mended.
  std::map<std::pair<OSType, s16>, int> seen;
  for (const Resource &r : res) {
    // emplace does not replace an entry, so it->second remains the line of the first definition.
    // Only type and id are compared; two resources may share a name.
    auto [it, fresh] = seen.emplace(std::make_pair(r.type, r.id), r.line);
    if (!fresh) {
      error = std::string(file_name) + ":" + std::to_string(r.line) + ":1: duplicate resource '" +
              bytes::fourcc_text(r.type) + "' " + std::to_string(r.id) + " (first defined on line " +
              std::to_string(it->second) + ")";
      return false;
    }
  }
  out = std::move(res);
  return true;
}

namespace {

// The resources of one type, in order of id.
struct TypeGroup {
  OSType type;
  // Pointers into the vector given to write(), which must not change while they are in use. The
  // list is never empty, since group_by_type() opens a group only for a resource it adds at once;
  // write_map() relies on that when it stores the count less one.
  std::vector<const Resource *> refs;
};

// The resources in order of type, then id; false for a duplicate.
bool sort_resources(const std::vector<Resource> &resources, std::vector<const Resource *> &sorted,
                    std::string &error) {
  sorted.reserve(resources.size());
  for (const Resource &r : resources) sorted.push_back(&r);
  // Sorting makes the file independent of the order in the source and brings duplicates side by
  // side, so the loop below need only compare neighbours. Ids are signed: -5 comes before 128.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Resource *a, const Resource *b) {
    return a->type != b->type ? a->type < b->type : a->id < b->id;
  });
  // Checked again although parse() does so, because write() also accepts lists that did not come
  // from a source text.
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i]->type == sorted[i - 1]->type && sorted[i]->id == sorted[i - 1]->id) {
      error = "duplicate resource '" + bytes::fourcc_text(sorted[i]->type) + "' " + std::to_string(sorted[i]->id);
      return false;
    }
  }
  return true;
}

bool group_by_type(const std::vector<const Resource *> &sorted, std::vector<TypeGroup> &groups, std::string &error) {
  for (const Resource *r : sorted) {
    // Looks only at the last group, which is enough because the input is sorted by type. Unsorted
    // input would give one type several groups.
    if (groups.empty() || groups.back().type != r->type) groups.push_back({r->type, {}});
    groups.back().refs.push_back(r);
  }
  if (groups.size() > 0xFFFF) {
    error = "too many resource types";
    return false;
  }
  return true;
}

// The 16 bytes of the header and 240 reserved ones come before the data.
constexpr u32 kDataStart = 256;
// Map: header copy (16), next map (4), file ref (2), attrs (2), type list off (2),
// name list off (2) = 28, then the type list.
constexpr u32 kTypeListOff = 28;

// The resource data: each resource's length and bytes; off_of gets each one's offset.
bool write_data(const std::vector<const Resource *> &sorted, bytes::Writer &data,
                std::map<const Resource *, u32> &off_of, std::string &error) {
  for (const Resource *r : sorted) {
    // Only the start of a resource must fit 24 bits, so the last one may begin below the limit and
    // run past it.
    if (data.size() > 0xFFFFFF) {
      error = "resource data exceeds the 16 MiB that 24-bit offsets reach";
      return false;
    }
    if (r->data.size() > 0x7FFFFFFF) {
      error = "resource too large";
      return false;
    }
    // Counted from the start of the data, not of the file, and pointing at the length in front of
    // the bytes. After a first resource of 10 bytes at 0, the second lies at 14.
    off_of[r] = u32(data.size());
    data.u32_be(u32(r->data.size()));
    data.bytes(r->data.data(), r->data.size());
  }
  // Compared in 64 bits so that the sum cannot wrap. The limit also lets write_file() narrow the
  // sizes to u32 without loss.
  if (u64(kDataStart) + data.size() > 0x7FFFFFFFull) {
    error = "resource data too large";
    return false;
  }
  return true;
}

// Where each type's reference list lies (from the type list) and where the name list starts
// (from the map); false when one passes the 16 bits that hold it.
bool lay_out_lists(const std::vector<TypeGroup> &groups, std::vector<u32> &ref_off, u32 &name_list_off,
                   std::string &error) {
  // The type list has a 2-byte count and 8 bytes for each type, and the reference lists follow
  // directly. With two types holding three resources and one, the lists lie at 18 and 18 + 3 * 12
  // = 54, and the name list starts at 28 + 66 = 94.
  u32 type_list_size = 2 + 8 * u32(groups.size());
  u32 ref_pos = type_list_size;  // relative to the type list
  ref_off.resize(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (ref_pos > 0xFFFF) {
      error = "too many resources: a reference list offset passes 16 bits";
      return false;
    }
    ref_off[g] = ref_pos;
    ref_pos += 12 * u32(groups[g].refs.size());
  }
  name_list_off = kTypeListOff + ref_pos;
  if (name_list_off > 0xFFFF) {
    error = "too many resources: the name list offset passes 16 bits";
    return false;
  }
  return true;
}

// The map: room for the header copy, the type list, the reference lists, the name list.
bool write_map(const std::vector<TypeGroup> &groups, const std::vector<u32> &ref_off, u32 name_list_off,
               std::map<const Resource *, u32> &off_of, bytes::Writer &map, std::string &error) {
  // Names are collected while the references are written and appended at the end, so each offset
  // counts from the start of the name list.
  bytes::Writer names;
  // Only the first 16 of these bytes are filled in later, by write_file(); the other fields stay
  // zero.
  map.zeros(16 + 4 + 2 + 2);
  map.u16_be(u16(kTypeListOff));
  map.u16_be(u16(name_list_off));
  // The count less one, as everywhere in the map; a file without resources gets 0xFFFF, which
  // stands for -1.
  map.u16_be(groups.empty() ? 0xFFFF : u16(groups.size() - 1));
  for (std::size_t g = 0; g < groups.size(); ++g) {
    map.u32_be(groups[g].type);
    map.u16_be(u16(groups[g].refs.size() - 1));
    map.u16_be(u16(ref_off[g]));
  }
  for (const TypeGroup &g : groups) {
    for (const Resource *r : g.refs) {
      map.s16_be(r->id);
      if (r->named) {
        // 0xFFFF in this field means no name, so the last usable offset is 0xFFFE.
        if (names.size() > 0xFFFE) {
          error = "resource names exceed the 64 KiB name list";
          return false;
        }
        map.u16_be(u16(names.size()));
        // Holds the length to what one byte can say, for resources whose names did not pass the
        // parser's check.
        u8 n = u8(std::min<std::size_t>(r->name.size(), 255));
        names.u8_(n);
        names.bytes(r->name.data(), n);
      } else {
        map.u16_be(0xFFFF);
      }
      map.u8_(r->attrs);
      map.u24_be(off_of[r]);
      // A field left at zero. It completes the reference at 2 + 2 + 1 + 3 + 4 = 12 bytes, the size
      // lay_out_lists() reckons with; a change to one needs the same change in the other.
      map.u32_be(0);
    }
  }
  // The names now begin exactly at name_list_off, because the loops above wrote the sizes that
  // lay_out_lists() added up.
  map.bytes(names.data().data(), names.size());
  return true;
}

// The file: header, reserved bytes, data, map (which starts with a copy of the header).
bool write_file(const bytes::Writer &data, bytes::Writer &map, std::vector<u8> &out, std::string &error) {
  u32 data_len = u32(data.size());
  // 100 bytes of data put the map at 356.
  u32 map_off = kDataStart + data_len;
  u32 map_len = u32(map.size());
  if (u64(map_off) + map_len > 0xFFFFFFFFull) {
    error = "resource file too large";
    return false;
  }
  // Fills the room that write_map() left at the start. It can only be done now, since the map's
  // own length is one of the values. The four must match the header written below.
  map.patch_u32_be(0, kDataStart);
  map.patch_u32_be(4, map_off);
  map.patch_u32_be(8, data_len);
  map.patch_u32_be(12, map_len);

  bytes::Writer file;
  file.u32_be(kDataStart);
  file.u32_be(map_off);
  file.u32_be(data_len);
  file.u32_be(map_len);
  file.zeros(kDataStart - 16);
  file.bytes(data.data().data(), data.size());
  file.bytes(map.data().data(), map.size());
  out = file.take();
  return true;
}

}  // namespace

// The steps depend on each other: grouping needs the sorted list, and the map needs both the data
// offsets and the list positions. out is assigned only at the very end, so a failure leaves it
// unchanged and error says why.
bool write(const std::vector<Resource> &resources, std::vector<u8> &out, std::string &error) {
  std::vector<const Resource *> sorted;
  std::vector<TypeGroup> groups;
  if (!sort_resources(resources, sorted, error) || !group_by_type(sorted, groups, error)) return false;
  bytes::Writer data;
  std::map<const Resource *, u32> off_of;
  if (!write_data(sorted, data, off_of, error)) return false;
  std::vector<u32> ref_off;
  u32 name_list_off = 0;
  if (!lay_out_lists(groups, ref_off, name_list_off, error)) return false;
  bytes::Writer map;
  if (!write_map(groups, ref_off, name_list_off, off_of, map, error)) return false;
  return write_file(data, map, out, error);
}

// Source text to finished file bytes. Errors from parse() carry a position in the source, while
// those from write() concern the whole file and have none.
bool compile(std::string_view source, std::string_view file_name, std::vector<u8> &out, std::string &error) {
  std::vector<Resource> res;
  if (!parse(source, file_name, res, error)) return false;
  return write(res, out, error);
}

}  // namespace rescomp
