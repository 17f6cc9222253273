/// @file
/// The lexer of the source translation: preprocessing tokens, white space,
/// comments and preprocessor lines, each with its line and #define region.
#ifndef QIRCU_TRANSLATE_LEXER_HPP
#define QIRCU_TRANSLATE_LEXER_HPP

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qircu_hostrt::translation {

enum class token_kind { space, comment, literal, identifier, number, punctuator, directive };

/// One preprocessing token, or a run of white space, a comment, or a whole
/// preprocessor line. The body of a #define is lexed as code and belongs to the
/// define's region; everything else is region 0.
struct token {
    token_kind kind;
    std::size_t begin;
    std::size_t end;
    int line;
    int region;
};

/// A failure to translate, with the line it concerns.
struct translation_error : std::runtime_error {
    translation_error(int line_, const std::string& reason) : std::runtime_error(reason), line(line_) {}
    int line;
};

inline bool identifier_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           u >= 0x80;
}
inline bool digit(char c) { return c >= '0' && c <= '9'; }
inline bool horizontal_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

class lexer {
public:
    explicit lexer(std::string_view text) : text_(text) {}

    std::vector<token> run() {
        while (pos_ < text_.size()) lex_one();
        return std::move(tokens_);
    }

private:
    char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

    /// Length of a backslash-newline at i, 0 if there is none.
    std::size_t splice_at(std::size_t i) const {
        if (at(i) != '\\') return 0;
        if (at(i + 1) == '\n') return 2;
        if (at(i + 1) == '\r' && at(i + 2) == '\n') return 3;
        return 0;
    }

    void push(token_kind kind, std::size_t begin, int line, int region) {
        tokens_.push_back(token{kind, begin, pos_, line, region});
    }

    void advance_counting_lines(std::size_t to) {
        for (; pos_ < to; ++pos_)
            if (text_[pos_] == '\n') ++line_;
    }

    void lex_one() {
        const std::size_t begin = pos_;
        const int line = line_;
        const char c = text_[pos_];
        if (c == '\n') {
            ++pos_;
            ++line_;
            region_ = 0;
            at_line_start_ = true;
            push(token_kind::space, begin, line, 0);
            return;
        }
        if (horizontal_space(c)) {
            while (pos_ < text_.size() && horizontal_space(text_[pos_])) ++pos_;
            push(token_kind::space, begin, line, region_);
            return;
        }
        if (const std::size_t splice = splice_at(pos_)) {
            advance_counting_lines(pos_ + splice);
            push(token_kind::space, begin, line, region_);
            return;
        }
        if (c == '/' && at(pos_ + 1) == '/') {
            skip_line_comment();
            push(token_kind::comment, begin, line, region_);
            return;
        }
        if (c == '/' && at(pos_ + 1) == '*') {
            skip_block_comment();
            push(token_kind::comment, begin, line, region_);
            return;
        }
        if (c == '#' && at_line_start_ && region_ == 0) {
            lex_directive(begin, line);
            return;
        }
        at_line_start_ = false;
        if (identifier_char(c) && !digit(c)) {
            lex_identifier_or_prefixed_literal(begin, line);
        } else if (c == '"' || c == '\'') {
            skip_quoted();
            push(token_kind::literal, begin, line, region_);
        } else if (digit(c) || (c == '.' && digit(at(pos_ + 1)))) {
            skip_number();
            push(token_kind::number, begin, line, region_);
        } else {
            const bool pair = (c == ':' && at(pos_ + 1) == ':') || (c == '-' && at(pos_ + 1) == '>');
            pos_ += pair ? 2 : 1;
            push(token_kind::punctuator, begin, line, region_);
        }
    }

    void skip_line_comment() {
        while (pos_ < text_.size() && text_[pos_] != '\n') {
            if (const std::size_t splice = splice_at(pos_))
                advance_counting_lines(pos_ + splice);
            else
                ++pos_;
        }
    }

    void skip_block_comment() {
        const int line = line_;
        const std::size_t close = text_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) throw translation_error(line, "unterminated comment");
        advance_counting_lines(close + 2);
    }

    /// A string or character literal and its suffix. One left open ends at the
    /// end of its line, as the compiler's own lexer recovers (it may sit in a
    /// skipped #if block).
    void skip_quoted() {
        const char quote = text_[pos_++];
        while (pos_ < text_.size() && text_[pos_] != '\n') {
            const char c = text_[pos_];
            if (c == '\\' && pos_ + 1 < text_.size()) {
                advance_counting_lines(pos_ + 2);
                continue;
            }
            ++pos_;
            if (c == quote) break;
        }
        while (pos_ < text_.size() && identifier_char(text_[pos_])) ++pos_;
    }

    void skip_raw_string() {
        const int line = line_;
        const std::size_t open = text_.find('(', pos_);
        const std::size_t quote = pos_;
        if (open == std::string_view::npos || open - quote - 1 > 16)
            throw translation_error(line, "cannot read this raw string literal");
        const std::string close = ")" + std::string(text_.substr(quote + 1, open - quote - 1)) + "\"";
        const std::size_t end = text_.find(close, open + 1);
        if (end == std::string_view::npos) throw translation_error(line, "unterminated raw string literal");
        advance_counting_lines(end + close.size());
        while (pos_ < text_.size() && identifier_char(text_[pos_])) ++pos_;
    }

    void skip_number() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if ((c == 'e' || c == 'E' || c == 'p' || c == 'P') && (at(pos_ + 1) == '+' || at(pos_ + 1) == '-'))
                pos_ += 2;
            else if (c == '\'' && identifier_char(at(pos_ + 1)))
                pos_ += 2;
            else if (identifier_char(c) || c == '.')
                ++pos_;
            else
                break;
        }
    }

    void lex_identifier_or_prefixed_literal(std::size_t begin, int line) {
        while (pos_ < text_.size() && identifier_char(text_[pos_])) ++pos_;
        const std::string_view name = text_.substr(begin, pos_ - begin);
        const char next = at(pos_);
        if (next == '"' && (name == "R" || name == "u8R" || name == "uR" || name == "UR" || name == "LR")) {
            skip_raw_string();
            push(token_kind::literal, begin, line, region_);
        } else if ((next == '"' || next == '\'') && (name == "u8" || name == "u" || name == "U" || name == "L")) {
            skip_quoted();
            push(token_kind::literal, begin, line, region_);
        } else {
            push(token_kind::identifier, begin, line, region_);
        }
    }

    void skip_horizontal_space_and_splices() {
        while (pos_ < text_.size()) {
            if (horizontal_space(text_[pos_]))
                ++pos_;
            else if (const std::size_t splice = splice_at(pos_))
                advance_counting_lines(pos_ + splice);
            else
                break;
        }
    }

    /// A #define keeps its name and parameters in one directive token and
    /// lexes its body as code in a region of its own; any other directive is
    /// one opaque token up to the end of its line.
    void lex_directive(std::size_t begin, int line) {
        ++pos_;
        skip_horizontal_space_and_splices();
        const std::size_t name_begin = pos_;
        while (pos_ < text_.size() && identifier_char(text_[pos_])) ++pos_;
        if (text_.substr(name_begin, pos_ - name_begin) == "define") {
            skip_horizontal_space_and_splices();
            while (pos_ < text_.size() && identifier_char(text_[pos_])) ++pos_;
            if (at(pos_) == '(') {
                const std::size_t close = text_.find(')', pos_);
                if (close == std::string_view::npos) throw translation_error(line, "cannot read this #define");
                advance_counting_lines(close + 1);
            }
            region_ = ++defines_;
            at_line_start_ = false;
            push(token_kind::directive, begin, line, region_);
            return;
        }
        while (pos_ < text_.size() && text_[pos_] != '\n') {
            if (const std::size_t splice = splice_at(pos_)) {
                advance_counting_lines(pos_ + splice);
            } else if (text_[pos_] == '/' && at(pos_ + 1) == '*') {
                skip_block_comment();
            } else if (text_[pos_] == '/' && at(pos_ + 1) == '/') {
                skip_line_comment();
            } else if (text_[pos_] == '"') {
                skip_quoted();
            } else {
                ++pos_;
            }
        }
        at_line_start_ = false;
        push(token_kind::directive, begin, line, 0);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int region_ = 0;
    int defines_ = 0;
    bool at_line_start_ = true;
    std::vector<token> tokens_;
};

/// Whether a pp-number is an integer literal of value zero.
inline bool integer_zero(std::string_view number) {
    std::string digits;
    for (const char c : number)
        if (c != '\'') digits += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    while (!digits.empty() && (digits.back() == 'u' || digits.back() == 'l' || digits.back() == 'z')) digits.pop_back();
    std::size_t first = 0;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'b')) first = 2;
    if (first == digits.size()) return false;
    return std::all_of(digits.begin() + static_cast<std::ptrdiff_t>(first), digits.end(),
                       [](char c) { return c == '0'; });
}

}  // namespace qircu_hostrt::translation

#endif
