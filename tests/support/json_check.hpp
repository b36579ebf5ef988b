// A small strict JSON reader for the tests of the export files: it checks that
// a text is one JSON value and hands back the keys of a top-level object in
// the order they stand, with the raw text of each value.
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::testing {

// A recursive-descent parser over a borrowed view, driven by one shared cursor, pos_. Both public
// calls reset the cursor, so they may be repeated in any order; the private parsers then advance
// it past what they accept. A failed string, number or value can leave the cursor midway, so
// callers must give up rather than try another form. The text is not copied and must outlive the
// object.
class JsonCheck {
public:
    explicit JsonCheck(std::string_view text) : text_(text) {}

    // The (key, raw value) pairs of the top-level object, or nothing when the
    // text is not exactly one JSON object.
    std::optional<std::vector<std::pair<std::string, std::string>>> object_members() {
        pos_ = 0;
        std::vector<std::pair<std::string, std::string>> members;
        skip();
        if (!eat('{')) return std::nullopt;
        skip();
        if (!eat('}')) {
            // A comma commits the loop to another member, so {"a":1,} fails: string() finds }
            // where a quote must stand.
            do {
                skip();
                auto key = string();
                if (!key) return std::nullopt;
                skip();
                if (!eat(':')) return std::nullopt;
                skip();
                // Taken after the leading blanks, while the end is read before the trailing ones
                // are skipped, so { "a" : [1, 2] } gives the raw text [1, 2]. Repeated keys each
                // keep their own entry.
                const std::size_t start = pos_;
                if (!value()) return std::nullopt;
                members.emplace_back(*key, std::string(text_.substr(start, pos_ - start)));
                skip();
            } while (eat(','));
            if (!eat('}')) return std::nullopt;
        }
        skip();
        if (pos_ != text_.size()) return std::nullopt;
        return members;
    }

    // Whether the text is exactly one JSON value.
    bool is_value() {
        pos_ = 0;
        skip();
        if (!value()) return false;
        skip();
        return pos_ == text_.size();
    }

private:
    // Moves the cursor only on a match, so callers can probe for optional characters.
    bool eat(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void skip() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    std::optional<std::string> string() {
        if (!eat('"')) return std::nullopt;
        std::string out;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            if (static_cast<unsigned char>(text_[pos_]) < 0x20) return std::nullopt;
            // Steps over the backslash and takes the next character as it stands, so \" adds a
            // quote to the key without ending the string.
            if (text_[pos_] == '\\') {
                ++pos_;
                if (pos_ >= text_.size()) return std::nullopt;
            }
            out += text_[pos_++];
        }
        if (!eat('"')) return std::nullopt;
        return out;
    }
    bool number() {
        const std::size_t start = pos_;
        eat('-');
        if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_]))) return false;
        // A leading zero ends the integer part: 01 is read as 0, and the left-over 1 fails in the
        // caller, which expects a comma, a closing bracket or the end of the text.
        if (text_[pos_] == '0') {
            ++pos_;
        } else {
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        }
        if (eat('.')) {
            const std::size_t digits = pos_;
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
            // Needs at least one digit after the point, so 1. fails.
            if (pos_ == digits) return false;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (!eat('+')) eat('-');
            const std::size_t digits = pos_;
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
            if (pos_ == digits) return false;
        }
        return pos_ > start;
    }
    bool literal(std::string_view word) {
        // substr clips at the end of the text, so a cut-off word such as tru compares unequal.
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    bool value() {
        if (pos_ >= text_.size()) return false;
        const char c = text_[pos_];
        if (c == '"') return string().has_value();
        if (c == '{') {
            ++pos_;
            skip();
            if (eat('}')) return true;
            do {
                skip();
                if (!string()) return false;
                skip();
                if (!eat(':')) return false;
                skip();
                if (!value()) return false;
                skip();
            } while (eat(','));
            return eat('}');
        }
        if (c == '[') {
            ++pos_;
            skip();
            if (eat(']')) return true;
            do {
                skip();
                if (!value()) return false;
                skip();
            } while (eat(','));
            return eat(']');
        }
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        return number();
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace quorvane::testing
