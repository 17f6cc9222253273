#include "translate.hpp"

#include "include_directive.hpp"
#include "lexer.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <vector>

namespace qircu_hostrt::translation {
namespace {


enum class scope_kind { block, class_body, namespace_body };

/// Braces open in one region, and where the current declaration began.
struct scope_state {
    std::vector<scope_kind> braces;
    std::size_t head_begin = 0;
};

class translator {
public:
    translator(std::string_view text, std::vector<token> tokens, const include_resolver* resolve,
               std::string quoted_file_name)
        : text_(text), tokens_(std::move(tokens)), resolve_(resolve), quoted_file_name_(std::move(quoted_file_name)) {}

    std::string run() {
        for (std::size_t i = 0; i < tokens_.size(); ++i) i = visit(i);
        return apply_edits();
    }

private:
    struct edit {
        std::size_t begin;
        std::size_t end;
        std::string replacement;
    };

    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    std::string_view str(std::size_t i) const { return text_.substr(tokens_[i].begin, tokens_[i].end - tokens_[i].begin); }
    std::string_view text_between(std::size_t begin, std::size_t end) const { return text_.substr(begin, end - begin); }
    bool significant(std::size_t i) const {
        return tokens_[i].kind != token_kind::space && tokens_[i].kind != token_kind::comment;
    }
    bool is(std::size_t i, std::string_view s) const {
        return i != none && (tokens_[i].kind == token_kind::punctuator || tokens_[i].kind == token_kind::identifier) &&
               str(i) == s;
    }
    /// Tokens of another region, or preprocessor lines: what code of `region`
    /// skips over (region 0) or must not reach (a #define body).
    bool foreign(std::size_t i, int region) const {
        return tokens_[i].region != region || tokens_[i].kind == token_kind::directive;
    }

    /// The next significant token of `region` after i: none at the end, at a
    /// token of a #define's region that leaves it, or (in region 0) at a
    /// preprocessor line unless `skip_directives`.
    std::size_t next_code(std::size_t i, int region, bool skip_directives) const {
        for (std::size_t j = i + 1; j < tokens_.size(); ++j) {
            if (foreign(j, region)) {
                if (region == 0 && skip_directives) continue;
                return none;
            }
            if (significant(j)) return j;
        }
        return none;
    }
    std::size_t previous_code(std::size_t i, int region) const {
        for (std::size_t j = i; j-- > 0;) {
            if (foreign(j, region)) return none;
            if (significant(j)) return j;
        }
        return none;
    }

    /// The line breaks of a text in their own spelling, so that a replaced
    /// span keeps every line after it (and a #define its continuations).
    static std::string line_breaks(std::string_view text) {
        std::string breaks;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') breaks += (i > 0 && text[i - 1] == '\\') || (i > 1 && text[i - 1] == '\r' && text[i - 2] == '\\')
                                               ? "\\\n"
                                               : "\n";
        return breaks;
    }

    std::size_t visit(std::size_t i) {
        const token& t = tokens_[i];
        if (!significant(i)) return i;
        scope_state& scope = scopes_[t.region];
        if (t.kind == token_kind::directive) {
            if (t.region != 0) scope = scope_state{{}, i + 1};
            if (t.region == 0 && device_body_.open != none &&
                text_between(t.begin, t.end).find("__CUDA_ARCH__") != std::string_view::npos)
                device_body_.names_arch = true;
            if (t.region == 0 && is_unroll_pragma(text_.substr(t.begin, t.end - t.begin)))
                edits_.push_back(edit{t.begin, t.end, line_breaks(text_between(t.begin, t.end))});
            if (t.region == 0 && resolve_) rewrite_include(t);
            return i;
        }
        if (is(i, "{")) {
            const bool in_function = !scope.braces.empty() && scope.braces.back() == scope_kind::block;
            scope.braces.push_back(classify_brace(scope.head_begin, i, t.region));
            if (t.region == 0 && device_body_.open == none && !in_function &&
                scope.braces.back() == scope_kind::block && device_only_function(scope.head_begin, i))
                device_body_ = device_body{i, scope.braces.size(), false};
            scope.head_begin = i + 1;
        } else if (is(i, "}")) {
            if (t.region == 0 && device_body_.open != none && scope.braces.size() == device_body_.depth)
                close_device_body(i);
            if (!scope.braces.empty()) scope.braces.pop_back();
            scope.head_begin = i + 1;
        } else if (is(i, "__CUDA_ARCH__")) {
            if (t.region == 0 && device_body_.open != none) device_body_.names_arch = true;
        } else if (is(i, ";")) {
            scope.head_begin = i + 1;
        } else if (is(i, "<")) {
            if (const std::size_t third = opener_end(i); third != none) {
                translate_launch(i, third);
                return third;
            }
        } else if (is(i, "__shared__")) {
            translate_shared(i, scope);
        } else if (is(i, "__noinline__") && !is(previous_code(i, t.region), "(")) {
            edits_.push_back(edit{t.begin, t.end, "__attribute__((noinline))"});
        } else if (is(i, "__global__")) {
            register_kernel(i, scope);
        }
        return i;
    }

    /// Whether the head before the brace at `brace` defines a function that
    /// only device code calls: `__global__`, or `__device__` without
    /// `__host__`, with a parameter list and no initializer.
    bool device_only_function(std::size_t head_begin, std::size_t brace) const {
        bool device = false, host = false, parameters = false;
        int depth = 0;
        std::size_t before = none;
        for (std::size_t j = head_begin; j < brace; ++j) {
            if (foreign(j, 0) || !significant(j)) continue;
            device = device || is(j, "__global__") || is(j, "__device__");
            host = host || is(j, "__host__");
            parameters = parameters || is(j, "(");
            depth += is(j, "(") - is(j, ")");
            if (depth == 0 && is(j, "=") && !is(before, "operator")) return false;
            before = j;
        }
        return device && !host && parameters;
    }

    /// Ends a device-only function's body at the `}` at `close`: where the
    /// body names __CUDA_ARCH__, it sees it defined as nvcc's device pass
    /// defines it, with #line keeping every line where it was.
    void close_device_body(std::size_t close) {
        if (device_body_.names_arch) {
            const token& open = tokens_[device_body_.open];
            edits_.push_back(edit{open.end, open.end,
                                  "\n#define __CUDA_ARCH__ QIRCU_HOSTRT_CUDA_ARCH\n#line " + std::to_string(open.line) + " " +
                                      quoted_file_name_ + "\n"});
            const token& shut = tokens_[close];
            edits_.push_back(edit{shut.begin, shut.begin,
                                  "\n#undef __CUDA_ARCH__\n#line " + std::to_string(shut.line) + " " +
                                      quoted_file_name_ + "\n"});
        }
        device_body_ = device_body{};
    }

    /// `#pragma unroll [n]`: nvcc's unrolling hint, which the host compiler
    /// does not know (and would warn about); the host compiler unrolls on its own.
    static bool is_unroll_pragma(std::string_view directive) {
        std::size_t k = 1;
        const auto skip_blanks = [&] {
            while (k < directive.size() && (directive[k] == ' ' || directive[k] == '\t')) ++k;
        };
        skip_blanks();
        if (directive.substr(k, 6) != "pragma") return false;
        k += 6;
        skip_blanks();
        if (directive.substr(k, 6) != "unroll") return false;
        k += 6;
        return k == directive.size() || !identifier_char(directive[k]);
    }

    /// `#include "name"`: the name becomes the path that the resolver gives,
    /// if it gives one.
    void rewrite_include(const token& t) {
        const auto include = find_quoted_include(text_between(t.begin, t.end));
        if (include.begin == include.end) return;
        const std::string path = (*resolve_)(std::string(include.name));
        if (path.empty()) return;
        if (path.find_first_of("\"\n") != std::string::npos)
            throw translation_error(t.line, "cannot name " + path + " in an #include");
        edits_.push_back(edit{t.begin + include.begin, t.begin + include.end, "\"" + path + "\""});
    }

    /// What the brace at i opens, from the declaration head before it.
    scope_kind classify_brace(std::size_t head_begin, std::size_t brace, int region) const {
        std::vector<std::size_t> head;
        for (std::size_t j = head_begin; j < brace; ++j)
            if (!foreign(j, region) && significant(j)) head.push_back(j);
        if (std::any_of(head.begin(), head.end(), [&](std::size_t j) { return is(j, "namespace"); }))
            return scope_kind::namespace_body;
        if (head.size() == 2 && is(head[0], "extern") && tokens_[head[1]].kind == token_kind::literal)
            return scope_kind::namespace_body;
        bool class_head = false;
        for (std::size_t k = 0; k < head.size(); ++k) {
            const std::size_t j = head[k];
            if (is(j, "class") || is(j, "struct") || is(j, "union") || is(j, "enum")) {
                class_head = true;
            } else if (is(j, "=")) {
                class_head = false;
            } else if (is(j, "(")) {
                const bool attribute = k > 0 && (is(head[k - 1], "alignas") || is(head[k - 1], "__align__") ||
                                                 is(head[k - 1], "__attribute__") || is(head[k - 1], "__declspec") ||
                                                 is(head[k - 1], "decltype"));
                if (!attribute) class_head = false;
                int depth = 0;
                for (; k < head.size(); ++k) {
                    if (is(head[k], "(")) ++depth;
                    if (is(head[k], ")") && --depth == 0) break;
                }
            }
        }
        return class_head ? scope_kind::class_body : scope_kind::block;
    }

    /// The third `<` of a launch opener `<<<` or `<< <` starting at i, or none.
    std::size_t opener_end(std::size_t i) const {
        const int region = tokens_[i].region;
        if (i + 1 >= tokens_.size() || !is(i + 1, "<") || tokens_[i + 1].begin != tokens_[i].end) return none;
        std::size_t third = i + 2;
        while (third < tokens_.size() && tokens_[third].kind == token_kind::space && !foreign(third, region)) ++third;
        if (third >= tokens_.size() || foreign(third, region) || !is(third, "<")) return none;
        if (is(previous_code(i, region), "operator")) return none;
        return third;
    }

    /// The `(` matching the `)` at i, scanning back within `region`.
    std::size_t matching_open(std::size_t close, int region, std::string_view open, std::string_view shut,
                              int line) const {
        int depth = 0;
        for (std::size_t j = close + 1; j-- > 0;) {
            if (foreign(j, region) || is(j, ";") || is(j, "{") || is(j, "}"))
                throw translation_error(line, "cannot find the kernel launched by <<<");
            if (!significant(j)) continue;
            if (is(j, shut)) {
                ++depth;
            } else if (is(j, open)) {
                if (--depth == 0) return j;
            } else if (shut == ">" && (is(j, ")") || is(j, "]"))) {
                j = matching_open(j, region, is(j, ")") ? "(" : "[", str(j), line);
            }
        }
        throw translation_error(line, "cannot find the kernel launched by <<<");
    }

    /// The first token of the kernel expression that ends before the opener:
    /// a parenthesized expression or a possibly qualified template-id.
    std::size_t kernel_begin(std::size_t opener, int line) const {
        const int region = tokens_[opener].region;
        std::size_t j = previous_code(opener, region);
        if (j == none) throw translation_error(line, "cannot find the kernel launched by <<<");
        if (is(j, ")")) return matching_open(j, region, "(", ")", line);
        for (;;) {
            if (is(j, ">")) j = previous_code(matching_open(j, region, "<", ">", line), region);
            if (j == none || tokens_[j].kind != token_kind::identifier)
                throw translation_error(line, "cannot find the kernel launched by <<<");
            std::size_t begin = j;
            std::size_t before = previous_code(j, region);
            if (is(before, "template") && is(previous_code(before, region), "::")) before = previous_code(before, region);
            // A member (obj.k<<<...>>>) is no kernel: launches name free functions.
            if (is(before, ".") || is(before, "->"))
                throw translation_error(line, "cannot find the kernel launched by <<<");
            if (!is(before, "::")) return begin;
            begin = before;
            const std::size_t scope = previous_code(before, region);
            if (scope == none || !(tokens_[scope].kind == token_kind::identifier || is(scope, ">"))) return begin;
            j = scope;
        }
    }

    void translate_launch(std::size_t opener, std::size_t opener_last) {
        const int region = tokens_[opener].region;
        const int line = tokens_[opener].line;
        const std::size_t kernel = kernel_begin(opener, line);

        std::size_t closer_first = none;
        std::size_t closer_last = none;
        std::size_t paren = none;
        int depth = 0;
        for (std::size_t j = next_code(opener_last, region, true); closer_first == none; j = next_code(j, region, true)) {
            if (j == none || (depth == 0 && is(j, ";")))
                throw translation_error(line, "<<< without a matching >>> and argument list");
            if (is(j, "(") || is(j, "[") || is(j, "{")) {
                ++depth;
            } else if (is(j, ")") || is(j, "]") || is(j, "}")) {
                if (depth-- == 0) throw translation_error(line, "<<< without a matching >>> and argument list");
            } else if (depth == 0 && is(j, ">")) {
                std::vector<std::size_t> run{j};
                for (std::size_t k = j + 1; k < tokens_.size() && !foreign(k, region); ++k) {
                    if (is(k, ">"))
                        run.push_back(k);
                    else if (tokens_[k].kind != token_kind::space)
                        break;
                }
                const std::size_t after = next_code(run.back(), region, false);
                if (run.size() >= 3 && is(after, "(")) {
                    closer_first = run[run.size() - 3];
                    closer_last = run.back();
                    paren = after;
                }
                j = run.back();
            }
        }

        const bool has_arguments = translate_arguments(paren, region, line);

        edits_.push_back(edit{tokens_[kernel].begin, tokens_[kernel].begin,
                              "::qircu_hostrt::launch_call(QIRCU_HOSTRT_KERNEL_CALL(("});
        std::string opener_text = ")), ::qircu_hostrt::chevron_config(";
        opener_text += line_breaks(text_between(tokens_[opener].begin, tokens_[opener_last].end));
        edits_.push_back(edit{tokens_[opener].begin, tokens_[opener_last].end, opener_text});
        std::string closer_text = ")";
        closer_text += line_breaks(text_between(tokens_[closer_first].begin, tokens_[closer_last].end));
        const std::string_view gap = text_between(tokens_[closer_last].end, tokens_[paren].begin);
        if (gap.find('\n') != std::string_view::npos || gap.find('/') != std::string_view::npos) closer_text += gap;
        if (has_arguments) closer_text += ", ";
        edits_.push_back(edit{tokens_[closer_first].begin, tokens_[paren].end, closer_text});
    }

    /// Rewrites the null pointer constants among the arguments after the `(`
    /// at `paren`; returns whether there are arguments. An argument is cut at
    /// depth-0 commas and at preprocessor lines, so that each branch of an #if
    /// inside the list is seen on its own.
    bool translate_arguments(std::size_t paren, int region, int line) {
        bool any = false;
        int depth = 0;
        std::vector<std::size_t> piece;
        for (std::size_t j = paren + 1;; ++j) {
            if (j >= tokens_.size() || (region != 0 && foreign(j, region)))
                throw translation_error(line, "the launch's argument list is not closed");
            if (foreign(j, region)) {
                rewrite_zero(piece);
                piece.clear();
                continue;
            }
            if (!significant(j)) continue;
            if (depth == 0 && (is(j, ",") || is(j, ")"))) {
                rewrite_zero(piece);
                piece.clear();
                if (is(j, ")")) return any;
                any = true;
                continue;
            }
            if (depth == 0 && (is(j, ";") || is(j, "}")))
                throw translation_error(line, "the launch's argument list is not closed");
            if (is(j, "(") || is(j, "[") || is(j, "{")) ++depth;
            if (is(j, ")") || is(j, "]") || is(j, "}")) --depth;
            piece.push_back(j);
            any = true;
        }
    }

    void rewrite_zero(const std::vector<std::size_t>& piece) {
        if (piece.empty()) return;
        std::size_t first = 0;
        std::size_t last = piece.size() - 1;
        while (first < last && is(piece[first], "(") && is(piece[last], ")")) {
            ++first;
            --last;
        }
        if (first != last) return;
        const std::size_t core = piece[first];
        const bool zero = (tokens_[core].kind == token_kind::number && integer_zero(str(core))) || is(core, "NULL");
        if (!zero) return;
        const std::size_t begin = tokens_[piece.front()].begin;
        const std::size_t end = tokens_[piece.back()].end;
        edits_.push_back(edit{begin, end, "::qircu_hostrt::literal_zero()" + line_breaks(text_between(begin, end))});
    }

    /// `extern __shared__ T name[];` becomes a pointer to the block's dynamic
    /// shared memory (block scope) or an object that converts to one
    /// (namespace scope); `__shared__ alignas(n)` becomes `alignas(n)
    /// __shared__`, as alignas cannot follow the storage class the host gives
    /// __shared__.
    void translate_shared(std::size_t shared, const scope_state& scope) {
        const int region = tokens_[shared].region;
        const int line = tokens_[shared].line;
        std::size_t first = shared;
        for (std::size_t j = previous_code(shared, region); j != none && !is(j, ";") && !is(j, "{") && !is(j, "}") &&
                                                            !is(j, ":") && !is(j, ")");
             j = previous_code(j, region))
            first = j;
        std::vector<std::size_t> declaration;
        bool is_extern = false;
        std::size_t j = first;
        for (; j != none && !is(j, ";") && !is(j, "{") && !is(j, "}"); j = next_code(j, region, false)) {
            declaration.push_back(j);
            if (is(j, "extern")) is_extern = true;
        }
        if (!is_extern) {
            const std::size_t next = next_code(shared, region, false);
            if (is(next, "alignas") && is(next_code(next, region, false), "(")) {
                const std::size_t close = matching_close(next_code(next, region, false), region);
                if (close == none) return;
                edits_.push_back(edit{tokens_[shared].begin, tokens_[close].end,
                                      std::string(text_between(tokens_[next].begin, tokens_[close].end)) +
                                          line_breaks(text_between(tokens_[shared].end, tokens_[next].begin)) +
                                          " __shared__"});
            }
            return;
        }
        // A #define may leave the semicolon to the macro's caller.
        const bool ends_with_semicolon = is(j, ";");
        if (declaration.empty() || (!ends_with_semicolon && !(j == none && region != 0)))
            throw translation_error(line, "cannot read this extern __shared__ declaration");
        translate_extern_shared(declaration, ends_with_semicolon ? j : declaration.back(), ends_with_semicolon, scope,
                                line);
    }

    /// Opens the body of the `__global__` function defined at `global` with a
    /// use of ::qircu_hostrt::kernel_registered for it, so that the runtime
    /// knows the kernel by its address as nvcc's registration makes it known;
    /// a template's instantiations register as they are made. The kernel is
    /// named through a cast to its own type, which picks it among overloads
    /// (not when a parameter has a default). Declarations, friends and what
    /// cannot be read stay as they are: such kernels still launch by name.
    void register_kernel(std::size_t global, const scope_state& scope) {
        const int region = tokens_[global].region;
        if (!scope.braces.empty() && scope.braces.back() != scope_kind::namespace_body) return;
        static constexpr std::string_view attributes[] = {"__launch_bounds__", "__attribute__",    "__declspec",
                                                          "alignas",           "__align__",        "__maxnreg__",
                                                          "__cluster_dims__",  "decltype"};
        // The parameter list is the first parenthesis outside brackets and
        // template arguments (of a return type too) that follows no attribute.
        std::size_t open = none, close = none, body = none;
        int brackets = 0, angles = 0;
        for (std::size_t j = next_code(global, region, false); j != none && body == none;
             j = next_code(j, region, false)) {
            if (is(j, ";") || is(j, "}") || is(j, "#") || (is(j, "=") && angles == 0)) return;
            brackets += is(j, "[") - is(j, "]");
            angles += is(j, "<") - is(j, ">");
            if (is(j, "{")) body = j;
            if (!is(j, "(")) continue;
            const std::size_t end = matching_close(j, region);
            if (end == none) return;
            if (brackets == 0 && angles == 0 && close == none &&
                std::find(std::begin(attributes), std::end(attributes), str(previous_code(j, region))) ==
                    std::end(attributes)) {
                open = j;
                close = end;
            }
            j = end;
        }
        if (body == none || open == none) return;
        // The kernel's name, with the arguments of an explicit specialization.
        std::size_t name = previous_code(open, region);
        std::string name_text;
        if (is(name, ">")) {
            int depth = 0;
            std::size_t j = name;
            for (; j != none && !(is(j, "<") && depth == 1); j = previous_code(j, region))
                depth += is(j, ">") - is(j, "<");
            if (j == none) return;
            name_text = code_text(j, name);
            name = previous_code(j, region);
        }
        if (name == none || tokens_[name].kind != token_kind::identifier || is(previous_code(name, region), "#"))
            return;
        name_text = std::string(str(name)) + name_text;
        // A template's instantiation is named by the template's own parameters.
        std::size_t head = scope.head_begin;
        while (head < global && (!significant(head) || foreign(head, region))) ++head;
        if (is(head, "template") && name_text.find('<') == std::string::npos) {
            const std::size_t list = next_code(head, region, true);
            std::string arguments;
            if (!is(list, "<") || !template_arguments(list, arguments)) return;
            if (!arguments.empty()) name_text += "<" + arguments + ">";
        }
        bool has_default = false;
        int depth = 0;
        for (std::size_t j = open + 1; j < close; ++j) {
            if (foreign(j, region) || is(j, "#")) return;
            depth += (is(j, "(") || is(j, "[") || is(j, "{") || is(j, "<")) -
                     (is(j, ")") || is(j, "]") || is(j, "}") || is(j, ">"));
            has_default = has_default || (depth == 0 && is(j, "="));
        }
        const std::string kernel = has_default ? "&" + name_text
                                               : "static_cast<void (*)(" + code_text(open + 1, close - 1) + ")>(&" +
                                                     name_text + ")";
        edits_.push_back(edit{tokens_[body].end, tokens_[body].end,
                              " (void)::qircu_hostrt::kernel_registered<" + kernel + ">;"});
    }

    /// The arguments that name a template's own instantiation, from its
    /// parameter list starting at the `<` at `open`: each parameter's name, a
    /// pack's expanded. False when a parameter has no name.
    bool template_arguments(std::size_t open, std::string& arguments) const {
        const int region = tokens_[open].region;
        static constexpr std::string_view keywords[] = {"typename", "class", "int", "unsigned", "signed", "long",
                                                        "short", "char", "bool", "auto", "void", "const"};
        std::size_t last = none;
        int tokens = 0;  // of the parameter, a pack's ellipsis aside
        bool pack = false, in_default = false;
        int depth = 0;
        for (std::size_t j = next_code(open, region, true); j != none; j = next_code(j, region, true)) {
            const bool list_end = depth == 0 && is(j, ">");
            if (depth == 0 && (is(j, ",") || list_end)) {
                if (list_end && tokens == 0 && arguments.empty()) return true;  // template <>
                if (last == none || tokens < 2 || is(previous_code(last, region), "::") ||
                    std::find(std::begin(keywords), std::end(keywords), str(last)) != std::end(keywords))
                    return false;
                arguments += (arguments.empty() ? "" : ", ") + std::string(str(last)) + (pack ? "..." : "");
                if (list_end) return true;
                last = none;
                tokens = 0;
                pack = in_default = false;
                continue;
            }
            depth += (is(j, "<") || is(j, "(")) - (is(j, ">") || is(j, ")"));
            in_default = in_default || (depth == 0 && is(j, "="));
            if (in_default) continue;
            if (is(j, ".")) {
                pack = true;
                continue;
            }
            ++tokens;
            if (depth == 0) last = tokens_[j].kind == token_kind::identifier ? j : none;
        }
        return false;
    }

    /// The code of tokens first .. last on one line: comments and line breaks
    /// become spaces, adjacent tokens stay adjacent.
    std::string code_text(std::size_t first, std::size_t last) const {
        std::string text;
        std::size_t end = none;
        for (std::size_t j = first; j <= last && j < tokens_.size(); ++j) {
            if (!significant(j)) continue;
            if (end != none && tokens_[j].begin != end) text += ' ';
            text += str(j);
            end = tokens_[j].end;
        }
        return text;
    }

    std::size_t matching_close(std::size_t open, int region) const {
        int depth = 0;
        for (std::size_t j = open; j != none; j = next_code(j, region, false)) {
            if (is(j, "(")) ++depth;
            if (is(j, ")") && --depth == 0) return j;
        }
        return none;
    }

    void translate_extern_shared(const std::vector<std::size_t>& declaration, std::size_t last,
                                 bool ends_with_semicolon, const scope_state& scope, int line) {
        const int region = tokens_[last].region;
        std::string qualifiers;
        std::vector<std::size_t> type;
        for (std::size_t k = 0; k < declaration.size(); ++k) {
            const std::size_t j = declaration[k];
            if (is(j, "extern") || is(j, "__shared__")) continue;
            if (is(j, "const") || is(j, "volatile")) {
                qualifiers += std::string(str(j)) + " ";
                continue;
            }
            if ((is(j, "alignas") || is(j, "__align__") || is(j, "__attribute__")) && k + 1 < declaration.size() &&
                is(declaration[k + 1], "(")) {
                const std::size_t close = matching_close(declaration[k + 1], region);
                while (k + 1 < declaration.size() && declaration[k + 1] != close) ++k;
                ++k;
                continue;
            }
            type.push_back(j);
        }
        // name[] or name[][N]...: the element type ends before the name.
        const std::size_t n = type.size();
        std::size_t open = 0;
        while (open < n && !is(type[open], "[")) ++open;
        std::string extents;
        if (open < 2 || open + 1 >= n || !is(type[open + 1], "]") ||
            tokens_[type[open - 1]].kind != token_kind::identifier || !readable_type(type, open - 1) ||
            !read_extents(type, open + 2, extents))
            throw translation_error(line, "cannot read this extern __shared__ declaration");
        std::string element = qualifiers;
        append_tokens(element, type, 0, open - 1);
        const std::string name(str(type[open - 1]));
        std::string replacement;
        const scope_kind where = scope.braces.empty() ? (region == 0 ? scope_kind::namespace_body : scope_kind::block)
                                                      : scope.braces.back();
        if (where == scope_kind::class_body) throw translation_error(line, "extern __shared__ in a class");
        const std::string pointer = extents.empty() ? element + "*" : element + " (*)" + extents;
        const std::string declarator =
            extents.empty() ? element + "* const " + name : element + " (* const " + name + ")" + extents;
        if (where == scope_kind::block)
            replacement = declarator + " = static_cast<" + pointer + ">(::qircu_hostrt::dynamic_shared_memory())";
        else
            replacement = "static ::qircu_hostrt::dynamic_shared_array<" + element + extents + "> " + name;
        if (ends_with_semicolon) replacement += ";";
        const std::size_t begin = tokens_[declaration.front()].begin;
        const std::size_t end = tokens_[last].end;
        edits_.push_back(edit{begin, end, replacement + line_breaks(text_between(begin, end))});
    }

    /// Whether the tokens before `end` can be an element type: no brackets,
    /// initializers, calls or literals.
    bool readable_type(const std::vector<std::size_t>& type, std::size_t end) const {
        for (std::size_t k = 0; k < end; ++k)
            if (is(type[k], "[") || is(type[k], "]") || is(type[k], "=") || is(type[k], "(") ||
                tokens_[type[k]].kind == token_kind::literal)
                return false;
        return true;
    }

    /// The extents `[N][M]...` from `first` to the end of `type`, as text.
    bool read_extents(const std::vector<std::size_t>& type, std::size_t first, std::string& extents) const {
        int depth = 0;
        for (std::size_t k = first; k < type.size(); ++k) {
            if (depth == 0 && (!is(type[k], "[") || (k + 1 < type.size() && is(type[k + 1], "]")))) return false;
            if (is(type[k], "[")) ++depth;
            if (is(type[k], "]")) --depth;
        }
        if (depth != 0) return false;
        append_tokens(extents, type, first, type.size());
        return true;
    }

    /// Appends the tokens [first, end) of `type`, a space only between words.
    void append_tokens(std::string& text, const std::vector<std::size_t>& type, std::size_t first,
                       std::size_t end) const {
        for (std::size_t k = first; k < end; ++k) {
            const std::string_view piece = str(type[k]);
            if (!text.empty() && identifier_char(text.back()) && identifier_char(piece.front())) text += ' ';
            text += piece;
        }
    }

    std::string apply_edits() {
        // In text order; edits at one place in the order they were made (a
        // plain sort by position and index: libstdc++'s stable_sort uses a
        // deprecated buffer that clang warns about).
        std::vector<std::size_t> order(edits_.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return edits_[a].begin != edits_[b].begin ? edits_[a].begin < edits_[b].begin : a < b;
        });
        std::string out;
        out.reserve(text_.size() + edits_.size() * 64);
        std::size_t pos = 0;
        for (const std::size_t k : order) {
            const edit& e = edits_[k];
            if (e.begin < pos) throw std::logic_error("overlapping rewrites");
            out.append(text_.substr(pos, e.begin - pos));
            out += e.replacement;
            pos = e.end;
        }
        out.append(text_.substr(pos));
        return out;
    }

    std::string_view text_;
    std::vector<token> tokens_;
    std::vector<edit> edits_;
    std::map<int, scope_state> scopes_;
    const include_resolver* resolve_;
    const std::string quoted_file_name_;

    /// The body of the device-only function that the translation is in.
    struct device_body {
        std::size_t open = none;   ///< its `{`
        std::size_t depth = 0;     ///< braces open in region 0 inside it, its own included
        bool names_arch = false;   ///< whether code or a preprocessor line in it names __CUDA_ARCH__
    };
    device_body device_body_;
};

std::string quoted_path(const std::string& path) {
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

/// The translation after `prologue` and a #line back to the original.
result translate_text(std::string_view source, const std::string& file_name, const std::string& prologue,
                      const include_resolver* resolve) {
    try {
        translator translate(source, lexer(source).run(), resolve, quoted_path(file_name));
        std::string text = prologue + "#line 1 " + quoted_path(file_name) + "\n";
        text += translate.run();
        return result{true, std::move(text), {}};
    } catch (const translation_error& e) {
        return result{false, {}, file_name + ":" + std::to_string(e.line) + ": " + e.what()};
    }
}

/// The stand-in first, then __CUDACC__ as nvcc defines it for CUDA sources:
/// the program's own code and headers see it, the stand-in's declarations
/// are already made.
constexpr const char* source_prologue = "#include <cuda_runtime.h>\n#define __CUDACC__ 1\n";

}  // namespace

result translate_source(std::string_view source, const std::string& file_name) {
    return translate_text(source, file_name, source_prologue, nullptr);
}

result translate_source(std::string_view source, const std::string& file_name, const include_resolver& resolve) {
    return translate_text(source, file_name, source_prologue, &resolve);
}

result translate_included(std::string_view source, const std::string& file_name, const include_resolver& resolve) {
    return translate_text(source, file_name, "", &resolve);
}

}  // namespace qircu_hostrt::translation
