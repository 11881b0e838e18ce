#include "shell/core/page_fonts.hpp"

#include <algorithm>

namespace isoquad::shell {

namespace {

std::string xml_text(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
    case '&':
      escaped += "&amp;";
      break;
    case '<':
      escaped += "&lt;";
      break;
    case '>':
      escaped += "&gt;";
      break;
    default:
      escaped += c;
    }
  }
  return escaped;
}

} // namespace

const std::vector<PageFontList> &page_font_lists() {
  static const std::vector<PageFontList> lists{
      {{"Avenir Next", "Avenir", "Helvetica Neue"}, "Inter", "sans-serif"},
      {{"ui-monospace", "SFMono-Regular", "Menlo"}, "Noto Sans Mono", "monospace"},
  };
  return lists;
}

std::string page_fonts_config(std::span<const PageFontList> lists, const FamilyInstalled &installed,
                              std::string_view main_config) {
  std::string aliases;
  for (const PageFontList &list : lists) {
    if (std::ranges::any_of(list.families, installed)) {
      continue;
    }
    // Sent to a family that is not installed, fontconfig would fall back on its own default, which
    // WebKit refuses for the named family before it asks for the next one.
    const std::string_view target = installed(list.linux_family) ? list.linux_family : list.generic;
    for (const std::string_view family : list.families) {
      aliases += "  <alias binding=\"strong\"><family>" + xml_text(family) + "</family><prefer><family>" +
                 xml_text(target) + "</family></prefer></alias>\n";
    }
  }
  if (aliases.empty()) {
    return {};
  }
  // The aliases come first: the main configuration expands the generic families into their fonts, and
  // a family sent to a generic one after that expansion would end in the bare generic name; the Linux
  // families also get the main configuration's rendering settings that way.
  return "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM "
         "\"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n" +
         aliases + "  <include ignore_missing=\"yes\">" + xml_text(main_config) +
         "</include>\n</fontconfig>\n";
}

} // namespace isoquad::shell
