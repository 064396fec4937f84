/*
 * Generates bash and zsh completion scripts from a CLI11 App. Walk first copies the App into a
 * tree of Command values, settling hidden options, inherited options and value kinds once for both
 * shells; the two script writers then only turn that tree into text. The bash script holds its
 * data in two case tables and works out the cursor's place itself, while the zsh script has a
 * function for each command and leaves the parsing to _arguments. AddCompletionOption runs all
 * this from inside the parse, which it then ends by an exception.
 */
#include "velkor/completion/completion.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace velkor::completion {
namespace {

// What a value (of an option, or a positional) may be completed with.
enum class ValueKind { None, Words, Files, Dirs };

// words is filled only for ValueKind::Words; the other kinds need no data, since the shell finds
// the names on disk itself.
struct Values {
    ValueKind kind = ValueKind::None;
    std::vector<std::string> words;
};

struct Opt {
    std::vector<std::string> names;  // "-h", "--help"
    std::string help;
    std::string message;      // what the value is, for zsh's listing
    bool takesValue = false;  // false: a flag (it may still take "=VALUE", see values)
    bool repeat = false;
    Values values;
};

struct Positional {
    std::string name;
    bool repeat = false;
    Values values;
};

// One node of the copied tree. options already includes those of option groups and any inherited
// ones, so the script writers never have to look at a parent.
struct Command {
    std::string name;
    std::string help;
    std::vector<Opt> options;
    std::vector<Positional> positionals;
    std::vector<Command> subcommands;
};

std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    // zsh lists these beside the names: a short line reads better than a whole paragraph.
    constexpr std::size_t kMax = 72;
    if (line.size() > kMax) {
        // Cuts at the last space up to index 72, or hard at 72 when there is none. With the dots
        // added the result can reach 76 characters.
        const auto space = line.rfind(' ', kMax);
        line = line.substr(0, space == std::string::npos ? kMax : space) + " ...";
    }
    return line;
}

// The runs of letters in `text`, upper-cased: "[=DIR]" -> {"DIR"}.
std::vector<std::string> UpperWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // The added space ends a word that runs up to the end of the text, which would otherwise never
    // be stored.
    for (const char c : text + " ") {
        if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
            word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// A fixed set shows in the type name as CLI::IsMember describes it: "TEXT:{real,instant}".
// Otherwise a FILE or DIR in the type name (or a positional's name) asks for names on disk.
Values ValuesOf(const CLI::Option& option, bool positional) {
    Values values;
    const std::string type = option.get_type_name();
    const auto open = type.find(":{");
    const auto close = open == std::string::npos ? open : type.find('}', open);
    if (close != std::string::npos) {
        values.kind = ValueKind::Words;
        std::string word;
        // For "TEXT:{real,instant}" open is 4 and close is 18, so the slice starts at 6 and is 12
        // long: "real,instant". The added comma stores the last word, and empty entries are
        // skipped.
        for (const char c : type.substr(open + 2, close - open - 2) + ",") {
            if (c != ',') {
                word += c;
            } else if (!word.empty()) {
                values.words.push_back(word);
                word.clear();
            }
        }
        return values;
    }
    std::vector<std::string> words = UpperWords(type);
    if (positional) {
        // A positional often says what it is only by its name, so that counts too. An option's own
        // name does not: it is looked at for its type alone.
        const std::vector<std::string> name = UpperWords(option.get_name(true));
        words.insert(words.end(), name.begin(), name.end());
    }
    // Whole words are compared, so a type of OUTDIR does not count as DIR. When both words occur,
    // DIR wins.
    if (std::find(words.begin(), words.end(), "DIR") != words.end())
        values.kind = ValueKind::Dirs;
    else if (std::find(words.begin(), words.end(), "FILE") != words.end())
        values.kind = ValueKind::Files;
    return values;
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void AddOptions(const CLI::App& app, Command& command) {
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_group().empty())
            continue;  // hidden
        Opt opt;
        for (const std::string& s : option->get_snames())
            opt.names.push_back("-" + s);
        for (const std::string& l : option->get_lnames())
            opt.names.push_back("--" + l);
        // A repeated positional needs this as well, so it is worked out before the option is
        // sorted into either list. An option with names and a positional form goes into both.
        const bool repeat = option->get_expected_max() > 1 ||
                            option->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll;
        if (!opt.names.empty()) {
            opt.help = FirstLine(option->get_description());
            opt.takesValue = option->get_expected_max() != 0;
            opt.repeat = opt.takesValue && repeat;
            opt.values = ValuesOf(*option, false);
            const std::vector<std::string> type = UpperWords(option->get_type_name());
            // The label for zsh's listing: a type of FILE gives "file". A fixed set or a missing
            // type uses the last name without its dashes; long names were added after short ones,
            // so "-o", "--out" gives "out".
            opt.message = opt.values.kind == ValueKind::Words || type.empty()
                              ? opt.names.back().substr(opt.names.back().find_first_not_of('-'))
                              : Lower(type.front());
            command.options.push_back(std::move(opt));
        }
        if (option->get_positional())
            command.positionals.push_back(
                {option->get_name(true), repeat, ValuesOf(*option, true)});
    }
}

// Builds the node for one command and, by recursion, everything below it. The order matters: own
// options first, then those of the groups, then the inherited ones, because the list finished here
// is what the subcommands receive as inherited.
Command Walk(const CLI::App& app, const std::string& name, const std::vector<Opt>& inherited) {
    Command command;
    command.name = name;
    command.help = FirstLine(app.get_description());
    AddOptions(app, command);
    // Option groups are unnamed subcommands: their options are the command's own.
    for (const CLI::App* group :
         app.get_subcommands([](const CLI::App* s) { return s->get_name().empty(); }))
        AddOptions(*group, command);
    if (app.get_fallthrough()) {
        for (const Opt& opt : inherited) {
            // One shared name is enough to drop the inherited option as a whole. A subcommand with
            // its own "-h", "--help" therefore does not list the parent's a second time.
            const bool taken =
                std::any_of(command.options.begin(), command.options.end(), [&](const Opt& own) {
                    return std::find_first_of(own.names.begin(), own.names.end(), opt.names.begin(),
                                              opt.names.end()) != own.names.end();
                });
            if (!taken)
                command.options.push_back(opt);
        }
    }
    // Passing command.options rather than inherited makes fallthrough work step by step: a
    // grandchild sees the top command's options only if the command between them falls through
    // too.
    for (const CLI::App* sub : app.get_subcommands(
             [](const CLI::App* s) { return !s->get_name().empty() && !s->get_group().empty(); }))
        command.subcommands.push_back(Walk(*sub, sub->get_name(), command.options));
    return command;
}

// A word for a POSIX shell inside single quotes.
std::string Quote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The bash script searches these lists as " $list " for " word ", and compgen -W splits them
// again, so a space has to be the separator.
std::string Join(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

// The identifier a shell function may carry: "velkor-dock-sim" -> "velkor_dock_sim".
std::string Identifier(const std::string& text) {
    std::string out;
    for (const char c : text)
        out += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    return out;
}

// ---- bash -------------------------------------------------------------------------------

void BashCommands(const Command& c, const std::string& path, std::string& out) {
    std::vector<std::string> opts, valopts, subs;
    for (const Opt& o : c.options) {
        opts.insert(opts.end(), o.names.begin(), o.names.end());
        // valopts tells the script which options swallow the next word. A flag stays out even if
        // it accepts "=VALUE", or the word after it would be taken for its value.
        if (o.takesValue)
            valopts.insert(valopts.end(), o.names.begin(), o.names.end());
    }
    for (const Command& s : c.subcommands)
        subs.push_back(s.name);
    out += "    " + Quote(path) + ")\n";
    out += "        opts=" + Quote(Join(opts)) + "\n";
    out += "        valopts=" + Quote(Join(valopts)) + "\n";
    out += "        subs=" + Quote(Join(subs)) + "\n";
    out += "        ;;\n";
    for (const Command& s : c.subcommands)
        BashCommands(s, path + " " + s.name, out);
}

std::string BashValues(const Values& v) {
    switch (v.kind) {
    case ValueKind::Words:
        return "kind=words words=" + Quote(Join(v.words));
    case ValueKind::Files:
        return "kind=files";
    case ValueKind::Dirs:
        return "kind=dirs";
    case ValueKind::None:
        break;
    }
    return "";
}

void BashValueCases(const Command& c, const std::string& path, std::string& out) {
    // Flags with an optional value get arms too: for "--opt=value" the script looks the option up
    // here without asking valopts.
    for (const Opt& o : c.options) {
        if (o.values.kind == ValueKind::None)
            continue;
        for (const std::string& n : o.names)
            out += "    " + Quote(path + " " + n) + ") " + BashValues(o.values) + " ;;\n";
    }
    // Exact positions first; a repeated last positional takes every position after.
    for (std::size_t i = 0; i < c.positionals.size(); ++i) {
        const Positional& p = c.positionals[i];
        if (p.values.kind == ValueKind::None)
            continue;
        // The key matches "#$npos" in the script, where npos counts positionals from 0 and starts
        // again at each subcommand: the first one of sub is 'prog sub #0'.
        const std::string at = Quote(path + " #" + std::to_string(i));
        const std::string pattern =
            p.repeat && i + 1 == c.positionals.size() ? at + "|" + Quote(path + " #") + "*" : at;
        out += "    " + pattern + ") " + BashValues(p.values) + " ;;\n";
    }
    for (const Command& s : c.subcommands)
        BashValueCases(s, path + " " + s.name, out);
}

std::string BashScript(const Command& root) {
    // Only the function names need an identifier; the case keys and the complete line keep the
    // program's real name.
    const std::string f = "_" + Identifier(root.name);
    const std::string& p = root.name;
    std::string out;
    out += "# bash completion for " + p + ": written by `" + p +
           " --completion bash`\n"
           "# from the program's own command-line definitions (the ones its --help prints).\n\n";
    out +=
        "# Sets opts (every option), valopts (the options that take a value) and subs (the\n"
        "# subcommands) of the command $1: \"" +
        p + "\" or \"" + p + " SUBCOMMAND\".\n";
    out += f + "_command() {\n    case $1 in\n";
    BashCommands(root, p, out);
    out += "    *)\n        opts= valopts= subs=\n        ;;\n    esac\n}\n\n";
    out +=
        "# Sets kind (words, files or dirs; empty: nothing to offer) and words for the value of\n"
        "# the option $2, or the positional #N, of the command $1.\n";
    out += f + "_values() {\n    kind= words=\n    case \"$1 $2\" in\n";
    BashValueCases(root, p, out);
    out += "    esac\n}\n\n";
    out += f + "() {\n";
    // The locals declared here are also the results of the two helper functions: bash scopes
    // variables dynamically, so _command and _values assign to the caller's. For "prog sub --o val
    // x" with the cursor on x, where --o takes a value, the loop sets cmd to "prog sub" and opt to
    // --o, then val clears opt again. npos is still 0, so x is completed as '#0', together with
    // the names of any subcommands.
    out += R"(    local cur=${COMP_WORDS[COMP_CWORD]} cmd=)" + Quote(p) +
           R"( opts valopts subs kind words
    local word opt= glued= npos=0 prefix= i
    )" + f +
           R"(_command "$cmd"
    # The words before the cursor: subcommands, options, their values, positionals. Bash splits
    # "--opt=value" into "--opt" "=" "value".
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == = ]]; then
            opt= glued=1
        elif [[ -n $glued || -n $opt ]]; then
            opt= glued=
        elif [[ $word == -* ]]; then
            if [[ $word != *=* && " $valopts " == *" $word "* ]]; then
                opt=$word
            fi
        elif [[ " $subs " == *" $word "* ]]; then
            cmd+=" $word" npos=0
            )" +
           f + R"(_command "$cmd"
        else
            npos=$((npos + 1))
        fi
    done
    if [[ $cur == = ]]; then
        opt=${COMP_WORDS[COMP_CWORD - 1]} cur=
    elif ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[COMP_CWORD - 1]} == = ]]; then
        opt=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == -*=* ]]; then
        opt=${cur%%=*} prefix=${cur%%=*}= cur=${cur#*=}
    fi
    COMPREPLY=()
    if [[ -n $opt ]]; then
        )" +
           f + R"(_values "$cmd" "$opt"
    elif [[ $cur == -* ]]; then
        kind=words words=$opts
    else
        )" +
           f + R"(_values "$cmd" "#$npos"
        if [[ -n $subs ]]; then
            [[ $kind == words ]] || words=
            kind=words words="$subs $words"
        fi
    fi
    case $kind in
    words)
        mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
        ;;
    files | dirs)
        if declare -F _filedir >/dev/null; then
            if [[ $kind == dirs ]]; then _filedir -d; else _filedir; fi
        else
            compopt -o filenames 2>/dev/null
            if [[ $kind == dirs ]]; then
                mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            else
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi
        fi
        ;;
    esac
    if [[ -n $prefix ]]; then
        COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
    fi
    return 0
}
)";
    out += "complete -F " + f + " " + p + "\n";
    return out;
}

// ---- zsh --------------------------------------------------------------------------------

// A description inside _arguments' brackets.
std::string ZshHelp(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // A bare closing bracket would end the description early, so "[=DIR]" is written as
        // "\[=DIR\]".
        if (c == '[' || c == ']' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::string ZshAction(const Values& v) {
    switch (v.kind) {
    case ValueKind::Words: {
        std::string list;
        for (const std::string& w : v.words) {
            std::string word;
            for (const char c : w) {
                // Spaces, brackets and colons mean something in an _arguments action, so every
                // character outside letters, digits and this short list gets a backslash: a:b
                // becomes a\:b.
                if (std::isalnum(static_cast<unsigned char>(c)) == 0 &&
                    std::string("._-+/,=@%").find(c) == std::string::npos)
                    word += '\\';
                word += c;
            }
            list += (list.empty() ? "" : " ") + word;
        }
        return "(" + list + ")";
    }
    case ValueKind::Files:
        return "_files";
    case ValueKind::Dirs:
        return "_files -/";
    case ValueKind::None:
        break;
    }
    return " ";  // a space: the message alone, nothing to offer
}

std::vector<std::string> ZshSpecs(const Command& c) {
    std::vector<std::string> specs;
    for (const Opt& o : c.options) {
        // Each name gets a spec of its own. A repeatable "-o", "--out" with a file value gives
        // "*-o+[help]:file:_files" and "*--out=[help]:file:_files"; without the star, zsh stops
        // offering a name once it is on the line.
        for (const std::string& n : o.names) {
            const bool isShort = n.size() == 2;
            std::string spec = o.repeat ? "*" + n : n;
            if (o.takesValue) {
                // "+" lets a short option's value follow in the same word or the next one; "="
                // does the same for a long option, with an equals sign in between.
                spec += (isShort ? "+" : "=") + ("[" + ZshHelp(o.help) + "]:") + o.message + ":" +
                        ZshAction(o.values);
            } else if (o.values.kind != ValueKind::None && !isShort) {
                // A flag with an optional "=VALUE" in the same word.
                spec += "=-[" + ZshHelp(o.help) + "]::" + o.message + ":" + ZshAction(o.values);
            } else {
                spec += "[" + ZshHelp(o.help) + "]";
            }
            specs.push_back(spec);
        }
    }
    // With subcommands, the first argument is the subcommand's name and the rest belongs to it;
    // ZshFunctions adds the specs for that itself, and numbered ones here would compete with them.
    if (c.subcommands.empty()) {
        for (std::size_t i = 0; i < c.positionals.size(); ++i) {
            const Positional& p = c.positionals[i];
            const bool rest = p.repeat && i + 1 == c.positionals.size();
            // zsh counts positions from 1, unlike the bash keys. A repeated last positional uses
            // "*", which stands for all the remaining arguments.
            specs.push_back((rest ? std::string("*") : std::to_string(i + 1)) + ":" +
                            Lower(p.name) + ":" + ZshAction(p.values));
        }
    }
    return specs;
}

// Writes the functions of the subcommands before the command's own. function grows with "_" and
// path with "-", so sub below prog is the function _prog_sub and the context prog-sub.
void ZshFunctions(const Command& c, const std::string& function, const std::string& path,
                  std::string& out) {
    for (const Command& s : c.subcommands)
        ZshFunctions(s, function + "_" + s.name, path + "-" + s.name, out);
    out += function + "() {\n";
    std::vector<std::string> specs = ZshSpecs(c);
    if (c.subcommands.empty()) {
        out += "    _arguments -S";
        for (const std::string& s : specs)
            out += " \\\n        " + Quote(s);
        out += "\n}\n\n";
        return;
    }
    // The first argument sets the state to command, later ones to argument. The double colon in
    // the second spec narrows words to the remaining arguments, so $words[1] in the generated code
    // is the subcommand's name.
    specs.push_back(": :->command");
    specs.push_back("*:: :->argument");
    // _arguments sets these variables for its caller, and with -C it changes curcontext too;
    // declared local, they do not leak into the user's shell. ret stays 1 until some step has
    // offered a match.
    out += "    local curcontext=$curcontext state state_descr line ret=1\n";
    out += "    typeset -A opt_args\n";
    out += "    _arguments -C -S";
    for (const std::string& s : specs)
        out += " \\\n        " + Quote(s);
    out += " && ret=0\n";
    out += "    case $state in\n    command)\n        local -a commands\n        commands=(\n";
    for (const Command& s : c.subcommands)
        out += "            " + Quote(s.name + ":" + s.help) + "\n";
    out += "        )\n";
    out += "        _describe -t commands " + Quote(path + " command") +
           " commands && ret=0\n        ;;\n";
    // Replaces the last two fields of the context, so that styles can be set for a single
    // subcommand.
    out += "    argument)\n        curcontext=${curcontext%:*:*}:" + path + "-$words[1]:\n";
    out += "        case $words[1] in\n";
    for (const Command& s : c.subcommands)
        out += "        " + Quote(s.name) + ") " + function + "_" + s.name + " && ret=0 ;;\n";
    out += "        esac\n        ;;\n    esac\n    return ret\n}\n\n";
}

std::string ZshScript(const Command& root) {
    const std::string& p = root.name;
    const std::string f = "_" + p;
    // compinit reads only the first line of a file for the #compdef tag, so nothing may be written
    // before it.
    std::string out = "#compdef " + p + "\n";
    out += "# zsh completion for " + p + ": written by `" + p +
           " --completion zsh`\n"
           "# from the program's own command-line definitions (the ones its --help prints).\n\n";
    ZshFunctions(root, f, p, out);
    // Autoloaded from fpath the file is the function's body; sourced after compinit it
    // registers itself.
    out += "if [[ $funcstack[1] == " + f + " ]]; then\n    " + f + " \"$@\"\nelse\n";
    // In the autoloaded case the file has just redefined the function it runs as, so it calls the
    // new one to answer the first request too. compdef exists only once compinit has run.
    out += "    compdef " + f + " " + p + "\nfi\n";
    return out;
}

}  // namespace

std::string Script(const CLI::App& app, const std::string& program, Shell shell) {
    // The root takes the name passed in, not the App's own, because the shell looks completions up
    // by the command typed. It has no parent, hence the empty list.
    const Command root = Walk(app, program, {});
    return shell == Shell::Bash ? BashScript(root) : ZshScript(root);
}

void AddCompletionOption(CLI::App& app, const std::string& program) {
    // The callback runs during the parse and holds app by reference, so the App must still be
    // alive then; program is copied. An unknown shell name is thrown as a validation error and
    // reported like any other bad argument.
    app.add_option_function<std::string>(
           "--completion",
           [&app, program](const std::string& shell) {
               if (shell != "bash" && shell != "zsh")
                   throw CLI::ValidationError("--completion", "bash or zsh, not " + shell);
               std::cout << Script(app, program, shell == "zsh" ? Shell::Zsh : Shell::Bash)
                         << std::flush;
               // CLI11 treats Success as an exception that ends the parse, so required options or
               // subcommands missing from the line raise no error.
               throw CLI::Success();
           },
           "Print the bash or zsh completion script")
        ->group("");
}

}  // namespace velkor::completion
