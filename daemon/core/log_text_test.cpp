#include "core/log_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isoquad::core {
namespace {

TEST(LogText, ControlsAndMalformedBytesAreEscapedAndTheRestKept) {
  struct Case {
    const char *label;
    std::string text;
    std::string logged;
  };
  const std::vector<Case> cases = {
      // kept as they are
      {"plain", "OSC from 10.0.0.7 ignored", "OSC from 10.0.0.7 ignored"},
      {"letters beyond ASCII", "Caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xac",
       "Caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xac"},
      {"no-break space, the first letter past C1", "a\xc2\xa0z", "a\xc2\xa0z"},
      {"empty", "", ""},
      // C0 and DEL
      {"line breaks", "Two Up\nisoquad-daemon: forged\r\n", "Two Up\\x0aisoquad-daemon: forged\\x0d\\x0a"},
      {"terminal escape", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"tab, NUL and DEL", std::string("a\tb\0c\x7f", 6), "a\\x09b\\x00c\\x7f"},
      {"a backslash, so that an escape always means the byte", "\\x0a", "\\\\x0a"},
      // C1, as UTF-8 and as a lone byte
      {"C1 control sequence introducer",
       "a\xc2\x9b"
       "2J",
       "a\\xc2\\x9b2J"},
      {"C1 next line", "\xc2\x85", "\\xc2\\x85"},
      {"a lone C1 byte",
       "\x9b"
       "2J",
       "\\x9b2J"},
      // not well-formed UTF-8
      {"cut short", "name\xe2\x80", "name\\xe2\\x80"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"a continuation byte alone", "\x80", "\\x80"},
      {"a lead byte before a control", "\xc3\n", "\\xc3\\x0a"},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    EXPECT_EQ(escaped_for_log(item.text), item.logged);
  }
}

TEST(LogText, AnEntryIsOneLine) {
  EXPECT_EQ(log_line("unknown OSC address /a\n/b"), "isoquad-daemon: unknown OSC address /a\\x0a/b\n");
}

} // namespace
} // namespace isoquad::core
