/*
 * Turns the text of a script file into the replies, schedule rows and update information the
 * simulator works with. Each line is cut into tokens, the first token picks the kind of line, and
 * the others pass through strict number and key checks before they are stored. The first bad line
 * ends the load with its path and number, while what earlier lines stored stays in the caller's
 * script. Reply lines build on one another, because the load looks up the stored spec for a type
 * before changing it.
 */
#include "Script.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velk::ocdsim {

namespace {

// Splits a line into tokens; a double-quoted part keeps its spaces.
bool Tokenize(const std::string& line, std::vector<std::string>* tokens) {
  std::string current;
  bool quoted = false;
  // True once a token has begun, even an empty one: "" gives an empty token, while a run of blanks
  // gives none. The quotes themselves are dropped, so message="a b" becomes the single token
  // message=a b.
  bool any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
      if (any) tokens->push_back(current);
      current.clear();
      any = false;
    } else {
      current.push_back(c);
      any = true;
    }
  }
  if (quoted) return false;
  if (any) tokens->push_back(current);
  return true;
}

bool ToLong(const std::string& text, long long* value) {
  // strtoll on an empty text stops at once on the terminator, which would pass the end check below
  // as a valid 0.
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtoll(text.c_str(), &end, 10);
  return end != nullptr && *end == '\0';
}

bool ToInt(const std::string& text, int* value) {
  long long v = 0;
  // The range is checked before the narrowing cast: 2147483648 is refused here instead of wrapping
  // to a negative number.
  if (!ToLong(text, &v) || v < -2147483648LL || v > 2147483647LL) return false;
  *value = static_cast<int>(v);
  return true;
}

// Returns false for an unknown key or a bad value. A refused value may already be in `spec`, for
// example delay=-5, so the caller passes a copy and drops it on failure.
bool SetReplyKey(ReplySpec* spec, const std::string& key, const std::string& value) {
  if (key == "result") return ToInt(value, &spec->result);
  if (key == "detail") return ToInt(value, &spec->detail);
  if (key == "code2") return ToInt(value, &spec->second_code);
  if (key == "delay") return ToInt(value, &spec->delay_ms) && spec->delay_ms >= 0;
  if (key == "reply-type") return ToInt(value, &spec->reply_type);
  // A negative count is refused, so a script cannot write the default -1. A count at or above the
  // reply's size also sends the reply whole.
  if (key == "short") return ToInt(value, &spec->short_bytes) && spec->short_bytes >= 0;
  if (key == "message") {
    spec->message = value;
    return true;
  }
  if (key == "time") {
    spec->time = value;
    return true;
  }
  if (key == "plantid") {
    spec->plant_id = value;
    return true;
  }
  if (key == "power") {
    char* end = nullptr;
    spec->power = std::strtod(value.c_str(), &end);
    // The whole text must be a number: "1.5kW" stops at the k and is refused.
    return !value.empty() && end != nullptr && *end == '\0';
  }
  if (key == "keep-open") {
    spec->keep_open = value == "1";
    return value == "0" || value == "1";
  }
  if (key == "close") {
    spec->close_only = value == "1";
    return value == "0" || value == "1";
  }
  return false;
}

bool SetInfoKey(UpdateInfo* info, const std::string& key, const std::string& value) {
  if (key == "plantId") {
    info->plant_id = value;
  } else if (key == "last") {
    info->last_update = value;
  } else if (key == "next") {
    info->next_update = value;
  } else if (key == "flag") {
    return ToInt(value, &info->fixed_flag);
  } else if (key == "need") {
    return ToInt(value, &info->need_update);
  } else {
    return false;
  }
  return true;
}

// The line's own word is token 0, so a row has three tokens, or four when `withSent` allows the
// sent column. Without that column `sent` keeps its default of 0.
bool ParseRow(const std::vector<std::string>& tokens, bool withSent, ScheduleRow* row) {
  if (tokens.size() < 3 || tokens.size() > (withSent ? 4u : 3u)) return false;
  if (!ToLong(tokens[1], &row->time) || !ToInt(tokens[2], &row->rate)) return false;
  return tokens.size() < 4 || ToInt(tokens[3], &row->sent);
}

}  // namespace

bool Script::Load(const std::string& path, Script* script, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read script " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    std::vector<std::string> tokens;
    if (!Tokenize(line, &tokens)) {
      *error = where + "unterminated quote";
      return false;
    }
    // The tokenizer has already skipped leading blanks, so an indented '#' line is a comment too.
    // A '#' further along a line is ordinary text.
    if (tokens.empty() || tokens[0][0] == '#') continue;
    const std::string& word = tokens[0];
    if (word == "reply" && tokens.size() >= 2) {
      int type = 0;
      if (!ToInt(tokens[1], &type)) {
        *error = where + "bad request type";
        return false;
      }
      // Starts from what earlier lines set for this type: "reply 3 result=1" followed by "reply 3
      // detail=2" leaves both values set. A key given twice keeps the later value.
      ReplySpec spec = script->ReplyFor(type);
      for (size_t i = 2; i < tokens.size(); ++i) {
        // Only the first '=' separates key and value, so a message may itself contain '='.
        const auto eq = tokens[i].find('=');
        if (eq == std::string::npos ||
            !SetReplyKey(&spec, tokens[i].substr(0, eq), tokens[i].substr(eq + 1))) {
          *error = where + "bad reply setting " + tokens[i];
          return false;
        }
      }
      // Stored only after each setting on the line was accepted.
      script->replies[type] = spec;
    } else if (word == "schedule" || word == "update") {
      ScheduleRow row;
      if (!ParseRow(tokens, word == "schedule", &row)) {
        *error = where + "bad " + word + " row";
        return false;
      }
      (word == "schedule" ? script->schedule : script->update).push_back(row);
    } else if (word == "info") {
      // Set even when no settings follow, so a bare "info" line still asks for a row, made of
      // empty texts and zeros.
      script->info.present = true;
      for (size_t i = 1; i < tokens.size(); ++i) {
        const auto eq = tokens[i].find('=');
        if (eq == std::string::npos ||
            !SetInfoKey(&script->info, tokens[i].substr(0, eq), tokens[i].substr(eq + 1))) {
          *error = where + "bad info setting " + tokens[i];
          return false;
        }
      }
    } else {
      *error = where + "unknown line";
      return false;
    }
  }
  return true;
}

// A type without a reply line gets the default spec: result 0, no delay, sent whole. The lookup
// leaves the map unchanged.
ReplySpec Script::ReplyFor(int type) const {
  const auto found = replies.find(type);
  return found == replies.end() ? ReplySpec{} : found->second;
}

}  // namespace velk::ocdsim
