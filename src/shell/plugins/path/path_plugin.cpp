/*
 * Answers page calls that work on path texts or look up a base directory. handle_path first checks
 * the command name, then answer() reads the arguments and picks the helper, and the result or
 * error text goes to the invocation's responder. Only "resolve" consults the process's working
 * directory, and only "resolve_directory" uses the shell's path service.
 */
#include "shell/plugins/path/path_plugin.hpp"

#include <unistd.h>

#include <climits>

#include "shell/ipc/command_args.hpp"
#include "shell/plugins/path/posix_path.hpp"
#include "support/system_error.hpp"

namespace quorvalen {
namespace {

Result<std::string> working_folder() {
    char buffer[PATH_MAX];
    // getcwd fails when the working directory was removed or its path does not fit the buffer; the
    // error text is read at once, before another call can change errno.
    if (::getcwd(buffer, sizeof buffer) == nullptr) return fail("failed to read current dir: " + last_system_error_text());
    return std::string(buffer);
}

Result<std::string> resolve_directory(Shell& app, const CommandArgs& args) {
    auto number = args.u64("directory");
    if (!number) return fail(number.error());
    const auto which = base_directory_of(*number);
    if (!which) return fail(args.invalid("directory", "unknown base directory " + std::to_string(*number)));
    auto below = args.optional_text("path");
    if (!below) return fail(below.error());
    // A page names a place inside the folder, never one beside or above it.
    const auto inside = *below ? normalize_path(**below) : std::string();
    // The checks need the normalized text: "a/../../b" looks harmless at its start but becomes
    // "../b" and is refused, while "a/../b" becomes "b" and passes.
    if (is_absolute_path(inside)) return fail("The path " + inside + " is not inside the folder.");
    if (inside == ".." || inside.starts_with("../")) {
        return fail("cannot traverse directory, rewrite the path without the use of `../`");
    }
    auto folder = app.paths().base_directory(*which);
    if (!folder) return fail(folder.error());
    std::string path = folder->string();
    // An absent or empty path answers the folder's own text unchanged; otherwise "/home/u" with
    // "a/../b" gives "/home/u/b".
    if (*below && !(*below)->empty()) path = join_paths({path, **below});
    return path;
}

Result<Json> answer(Shell& app, std::string_view command, const CommandArgs& args) {
    if (command == "resolve_directory") {
        auto path = resolve_directory(app, args);
        if (!path) return fail(path.error());
        return Json(*path);
    }
    if (command == "join" || command == "resolve") {
        auto parts = args.text_list("paths");
        if (!parts) return fail(parts.error());
        if (command == "join") return Json(join_paths(*parts));
        auto here = working_folder();
        if (!here) return fail(here.error());
        return Json(resolve_paths(*parts, *here));
    }
    auto path = args.text("path");
    if (!path) return fail(path.error());
    if (command == "normalize") return Json(normalize_path(*path));
    if (command == "is_absolute") return Json(is_absolute_path(*path));
    // A placeholder that lets the three branches share one error check; each of them overwrites
    // it.
    Result<std::string> text = fail("");
    if (command == "dirname") {
        text = parent_path(*path);
    } else if (command == "extname") {
        text = extension_of(*path);
    } else {
        // Only "basename" is left here, because handle_path let no unknown name through. A command
        // added to is_path_command without its own branch would be answered as a basename.
        auto suffix = args.optional_text("ext");
        if (!suffix) return fail(suffix.error());
        text = base_name(*path, suffix->value_or(""));
    }
    if (!text) return fail(text.error());
    return Json(*text);
}

bool is_path_command(std::string_view command) {
    for (const char* known : {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                              "resolve_directory"}) {
        if (command == known) return true;
    }
    return false;
}

bool handle_path(Shell& app, std::string_view command, Invocation& invocation) {
    if (!is_path_command(command)) return false;
    auto reply = answer(app, command, CommandArgs(invocation, command));
    // A refused call still returns true: it was taken and answered, whereas false would tell the
    // router that the command is unknown.
    if (!reply) return invocation.responder->reject(reply.error()), true;
    invocation.responder->resolve(std::move(*reply));
    return true;
}

}  // namespace

ShellPlugin path_plugin() { return ShellPlugin{"path", handle_path}; }

}  // namespace quorvalen
