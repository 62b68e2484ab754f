#pragma once

#include <string>
#include <vector>

namespace velk::test {

// The rows of the tables of an HTML page as a browser would show them: the text of each `th` and
// `td` cell, the character references decoded. Any other element inside a cell (as an unescaped
// "<i>" in a name would make) is noted in `foreign_tags`, and its markup is not part of the text.
struct HtmlTable {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> foreign_tags;
  // A tag never closed by ">".
  bool truncated = false;

  static HtmlTable Parse(const std::string& page) {
    HtmlTable table;
    bool inCell = false;
    std::string cell;
    size_t at = 0;
    while (at < page.size()) {
      if (page[at] != '<') {
        const size_t next = page.find('<', at);
        const std::string text = page.substr(at, next == std::string::npos ? next : next - at);
        if (inCell) cell += Decode(text);
        if (next == std::string::npos) break;
        at = next;
        continue;
      }
      const size_t end = page.find('>', at);
      if (end == std::string::npos) {
        table.truncated = true;
        break;
      }
      std::string tag = page.substr(at + 1, end - at - 1);
      at = end + 1;
      const bool closing = !tag.empty() && tag[0] == '/';
      if (closing) tag.erase(0, 1);
      const size_t space = tag.find_first_of(" \t\r\n/");
      const std::string name = tag.substr(0, space);
      if (name == "tr" && !closing) {
        table.rows.emplace_back();
      } else if ((name == "td" || name == "th") && !closing) {
        inCell = true;
        cell.clear();
      } else if ((name == "td" || name == "th") && closing) {
        if (inCell && !table.rows.empty()) table.rows.back().push_back(cell);
        inCell = false;
      } else if (inCell) {
        table.foreign_tags.push_back(name);
      }
    }
    return table;
  }

  // The five references the pages write, and numeric ones.
  static std::string Decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '&') {
        out += text[i];
        continue;
      }
      const size_t semi = text.find(';', i);
      if (semi == std::string::npos) {
        out += text.substr(i);
        break;
      }
      const std::string name = text.substr(i + 1, semi - i - 1);
      if (name == "amp") {
        out += '&';
      } else if (name == "lt") {
        out += '<';
      } else if (name == "gt") {
        out += '>';
      } else if (name == "quot") {
        out += '"';
      } else if (name.size() > 1 && name.size() < 5 && name[0] == '#' &&
                 name.find_first_not_of("0123456789", 1) == std::string::npos) {
        out += static_cast<char>(std::stoi(name.substr(1)));
      } else {
        out += text.substr(i, semi - i + 1);
      }
      i = semi;
    }
    return out;
  }
};

}  // namespace velk::test
