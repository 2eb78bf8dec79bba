// The command line, parsed with CLI11, and the dispatch to the commands.
#include "cli.h"

#include <CLI/CLI.hpp>

#include "backup.h"
#include "commands.h"
#include "serve.h"
#include "errors.h"
#include "export.h"
#include "help_examples.h"
#include "import.h"
#include "interrupt.h"

namespace dock {

namespace {

// Gives the plugin file used when console.plugin is empty. The base name carries the "lib" prefix
// on every platform but Windows, so the two branches differ in more than letter case.
std::string DefaultPlugin() {
#if defined(_WIN32)
  return host::PluginFile("Varnel");
#else
  return host::PluginFile("libvarnel");
#endif
}

// A password given as an argument is refused before anything could print it.
bool NamesPasswordArgument(const std::vector<std::string>& args) {
  // Only the exact word or the form with "=" matches, so --password-prompt passes. The rfind call
  // with position 0 is a starts-with test: "--password=x" gives 0 and is refused.
  for (const std::string& a : args)
    if (a == "--password" || a.rfind("--password=", 0) == 0) return true;
  return false;
}

// CLI11 splits an argument "[a, b]" of a list option into its items. Such an argument is marked
// before the parse and the mark taken off after it, so that [1, 2] stays one literal and a file
// may be called "[draft].vcf".
constexpr char kListMark = '\x1F';
std::vector<std::string> MarkLists(std::vector<std::string> args) {
  // An argument [1, 2] leaves here with the mark in front of its bracket, which hides the bracket
  // from CLI11. The size test comes first because front() and back() need a string that is not
  // empty.
  for (std::string& a : args)
    if (a.size() >= 2 && a.front() == '[' && a.back() == ']') a.insert(a.begin(), kListMark);
  return args;
}
// Registers the unmarking as a transform on the options of app and, by recursion, of its commands.
// Nothing is changed yet: the transforms run during the parse, on the values CLI11 has collected.
void UnmarkLists(CLI::App* app) {
  auto unmark = [](std::string v) { return !v.empty() && v[0] == kListMark ? v.substr(1) : v; };
  // An option with a type size of zero takes no value, so it has no mark to lose.
  for (CLI::Option* opt : app->get_options())
    if (opt->get_type_size() != 0) opt->transform(unmark);
  // Called with an empty filter, get_subcommands gives all registered commands. Without an
  // argument it would give only those already parsed, which is none at this point.
  for (CLI::App* sub : app->get_subcommands({})) UnmarkLists(sub);
}

// The first word that is neither an option nor an option's value: the command.
std::string CommandWord(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // These are the options of newton-dock itself that take a value as a separate word, and a new
    // one must be added here. For --port 3680 inof the value 3680 is skipped and inof is returned;
    // --port=3680 is a single word starting with a dash and needs no skip.
    if (a == "--port" || a == "--serial" || a == "--baud" || a == "--wait" || a == "--timeout" ||
        a == "--mnp-window") {
      ++i;
    } else if (a.empty() || a[0] != '-') {
      return a;
    }
  }
  return "";
}

}  // namespace

// Runs in three stages: declare the options and commands, parse, then run the one command that was
// parsed. A bad command line ends with kUsage before the plugin is loaded or a connection opened.
int RunDock(const std::vector<std::string>& args, Console& console) {
  if (NamesPasswordArgument(args)) {
    console.err << "newton-dock: a password is never given on the command line: use --password-prompt to type it, "
                   "or set " << kPasswordVariable << " in the environment\n";
    return kUsage;
  }
  CLI::App app{"newton-dock: backup, restore, export and install for Newton devices, through the Varnel plugin.\n"
               "The Newton connects over TCP (port 3679 by default) or a serial line.",
               "newton-dock"};
  // Exactly one command is needed, and a line without one is a ParseError. Help is handled before
  // this requirement, so a bare --help still works.
  app.require_subcommand(1);
  app.allow_windows_style_options(false);  // a path that starts with a slash is an argument, not an option
  app.set_help_all_flag("--help-all", "help on every command");
  app.footer(HelpExamples(""));

  // CLI11 keeps references to these variables and fills them during the parse, so the ones
  // declared here and below must live until it is over. An option that is not given leaves its
  // variable at the initial value.
  ConnectionOptions connection;
  bool json = false, quiet = false;
  // The range is checked during the parse, so --port 0 or --port 70000 ends with kUsage before
  // anything listens.
  app.add_option("--port", connection.port, "TCP port to listen on (default 3679)")->check(CLI::Range(1, 65535));
  app.add_option("--serial", connection.serial,
                 "use a serial line instead of TCP: port N (DIL2_SERIAL_N names its device), or a device such as "
                 "/dev/ttyUSB0 or COM3");
  app.add_option("--baud", connection.baud, "serial speed (default 38400)")
      ->check(CLI::IsMember({2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400}));
  app.add_option("--wait", connection.wait_s, "seconds to wait for the Newton to connect (default 120)")->check(CLI::Range(1, 86400));
  app.add_option("--timeout", connection.timeout_s,
                 "the session's time-out in seconds: how long each answer is awaited (longer while the Newton "
                 "sends keep-alives), and what the Newton is told (default 30)")
      ->check(CLI::Range(1, 3600));
  app.add_option("--mnp-window", connection.mnp_window,
                 "MNP frames in flight to offer the Newton on a serial line, 1 to 8 (default 1, or DIL2_MNP_WINDOW)")
      ->check(CLI::Range(1, 8));
  app.add_flag("--password-prompt", connection.password_prompt,
               "ask for the Newton's password without echo (else it is read from DIL2_PASSWORD)");
  app.add_flag("--json", json, "machine-readable output");
  app.add_flag("-q,--quiet", quiet, "no progress and no status lines");

  // Each command is made here so that all get the same parsing rules and footer. The app owns the
  // returned object, and the pointer is kept to ask parsed() after the parse.
  auto command = [&](const char* name, const char* what) {
    CLI::App* sub = app.add_subcommand(name, what);
    // Hands an option the command does not know up to the app. Without it, info --port 3680 would
    // fail and only --port 3680 info would work.
    sub->fallthrough();
    sub->allow_windows_style_options(false);
    sub->footer(HelpExamples(name) +
                "The options of newton-dock itself (--port, --serial, --baud, --mnp-window, --wait, --timeout,\n"
                "--password-prompt, --json, --quiet) may stand before or after the command; newton-dock --help\n"
                "explains them.");
    return sub;
  };
  CLI::App* info = command("info", "show the device's information");
  CLI::App* stores = command("stores", "list the device's stores");
  // This variable serves soups alone. The other commands with a --store option keep it in their
  // own options struct, so the same option name never shares a value between commands.
  std::string store;
  CLI::App* soups = command("soups", "list the soups of each store with their entry counts");
  soups->add_option("--store", store, "only this store (name or signature)");

  DumpOptions dump;
  CLI::App* dump_cmd = command("dump", "print the entries of a soup");
  dump_cmd->add_option("SOUP", dump.soup, "soup name")->required();
  dump_cmd->add_option("--store", dump.store, "store (name or signature; default: the default store)");
  // Words and frames both arrive as plain text here; RunDump tells them apart by a leading brace.
  dump_cmd->add_option("--query", dump.query, "words to look for, or a query frame such as {words: [\"Ada\"]}");
  dump_cmd->add_option("--backup", dump.backup, "read the soup from this backup folder, with no device");
  dump_cmd->add_option("--format", dump.format, "text, json or nsof")->check(CLI::IsMember({"text", "json", "nsof"}));

  BackupOptions backup;
  CLI::App* backup_cmd = command("backup", "back up every store and soup into a folder of open files");
  backup_cmd->add_option("DIR", backup.dir, "a new or empty folder (or an interrupted backup with --resume)")->required();
  backup_cmd->add_flag("--resume", backup.resume, "continue an interrupted backup in DIR");

  RestoreOptions restore;
  CLI::App* restore_cmd = command("restore", "restore a backup onto the device");
  restore_cmd->add_option("DIR", restore.dir, "the backup folder")->required();
  restore_cmd->add_option("--store", restore.store, "restore into this store (default: each soup's own)");
  restore_cmd->add_option("--soup", restore.soups, "restore only this soup (repeatable)");
  restore_cmd->add_flag("--dry-run", restore.dry_run, "show what would change and change nothing");

  ExportOptions exporting;
  CLI::App* export_cmd = command("export", "export a backup's Names, Calendar or Notes (no device needed)");
  export_cmd->add_option("BACKUP", exporting.backup, "the backup folder")->required();
  export_cmd->add_option("OUT", exporting.out, "output file, or - for standard output")->required();
  // The list only refuses unknown formats. Whether a format suits what the backup holds is not
  // decided during the parse.
  export_cmd->add_option("--format", exporting.format, "vcard or csv (Names), ical (Calendar), json or text (Notes)")
      ->required()
      ->check(CLI::IsMember({"vcard", "ical", "csv", "json", "text"}));

  ImportOptions importing;
  CLI::App* import_cmd = command("import", "add cards (vCard, CSV), events (iCalendar) and notes (text, JSON) to the device");
  import_cmd->add_option("FILE", importing.files, "files to import")->required();
  import_cmd->add_option("--store", importing.store, "import into this store (default: the default store)");
  import_cmd->add_flag("--dry-run", importing.dry_run, "show what would be added and change nothing");

  // A vector takes several words, so install a.pkg b.pkg gives two items. Since PKG is required,
  // RunInstall gets at least one.
  std::vector<std::string> packages;
  CLI::App* install = command("install", "install packages on the device");
  install->add_option("PKG", packages, "package files")->required();

  ServeOptions serving;
  CLI::App* serve_cmd = command("serve", "let the Newton's owner install packages from a folder, with Install Package on the Newton");
  serve_cmd->add_option("--packages", serving.packages, "the folder of packages the Newton may browse")->required();
  // This replaces the footer that command() has set, which is why the paragraph about
  // newton-dock's own options is written out again. A change to that paragraph has to be made in
  // both places.
  serve_cmd->footer(
      "newton-dock serve --packages DIR docks and waits. On the Newton, tap Install Package in the Connection (Dock)\n"
      "application: the Newton shows the packages in DIR (and the folders in it), and installs the one you tap.\n"
      "The Newton sees one drive standing for DIR and nothing above it; only Newton packages (.pkg files that\n"
      "start as packages) are listed. Each install is reported here. The command ends when you tap Disconnect\n"
      "on the Newton (exit 0, or 1 when an install failed) or press Ctrl-C (the Newton is told; exit 130).\n"
      "DIL2_DESKTOP_TYPE=mac makes the Newton browse in its Mac form (default: windows).\n\n"
      "The options of newton-dock itself (--port, --serial, --baud, --mnp-window, --wait, --timeout,\n"
      "--password-prompt, --json, --quiet) may stand before or after the command; newton-dock --help\n"
      "explains them.");

  std::string function;
  std::vector<std::string> call_args;
  CLI::App* call = command("call", "call a global function on the device");
  call->add_option("FUNCTION", function, "the function's name")->required();
  // ARG is not required, and a call without it passes an empty argument list. A literal such as
  // [1, 2] stays one item here because of the list mark.
  call->add_option("ARG", call_args, "arguments as NewtonScript literals, such as 42, \"text\", 'sym, [1, 2] or {a: 1}, each quoted for the shell");

  std::string status_text;
  CLI::App* status = command("status", "show a text in the device's Dock slip");
  // TEXT is a single string, so a text with spaces must be quoted in the shell; a second word is
  // an error.
  status->add_option("TEXT", status_text, "the text")->required();

  // Has to come after the last option is added and before the parse. It walks only what is
  // registered by now, and an option added later would keep the mark character in its values.
  UnmarkLists(&app);
  std::vector<std::string> marked = MarkLists(args);
  // The vector form of CLI11's parse takes its arguments from the back, so it needs them in
  // reverse order.
  std::vector<std::string> reversed(marked.rbegin(), marked.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    CLI::App* which = &app;
    // After a parse this lists the commands that were seen, so dump --help shows the help of dump
    // and a plain --help that of the whole program.
    for (CLI::App* sub : app.get_subcommands()) which = sub;
    console.out << which->help();
    return kOk;
  } catch (const CLI::CallForAllHelp&) {
    console.out << app.help("", CLI::AppFormatMode::All);
    return kOk;
  } catch (const CLI::ParseError& e) {
    // The unmarked args are used here, so the word is printed as it was typed. With no command
    // recognized, the first such word is taken for a misspelt command, and inof is named in the
    // message instead of CLI11's own text.
    std::string word = CommandWord(args);
    if (app.get_subcommands().empty() && !word.empty()) {
      console.err << "newton-dock: " << word << " is not a command; run newton-dock --help for the list\n";
      return kUsage;
    }
    console.err << "newton-dock: " << e.what() << "\n";
    CLI::App* which = &app;
    for (CLI::App* sub : app.get_subcommands()) which = sub;
    console.err << "Run newton-dock " << (which == &app ? "" : which->get_name() + " ") << "--help for help.\n";
    return kUsage;
  }

  InstallInterruptHandler();
  // RunDock can run more than once in a process, and an interrupt left from an earlier run must
  // not stop this one.
  ClearInterrupt();
  try {
    // Created inside the try block, so a plugin that cannot be loaded ends in a message and an
    // exit status. It is declared before the Context, which refers to it, and so outlives it.
    Varnel varnel(console.plugin.empty() ? DefaultPlugin() : console.plugin);
    Context c{varnel, console.out, console.err, false, false, false, connection};
    c.json = json;
    c.quiet = quiet;
    // Progress is shown only when standard error is a terminal and --quiet is absent; with
    // standard error sent to a file there is none.
    c.progress = console.err_is_terminal && !quiet;
    c.connection = connection;
    // One of these tests holds after a successful parse. A new command needs a line here as well
    // as its declaration above, or it would parse and then end with kUsage and no message.
    if (info->parsed()) return RunInfo(c);
    if (stores->parsed()) return RunStores(c);
    if (soups->parsed()) return RunSoups(c, store);
    if (dump_cmd->parsed()) return RunDump(c, dump);
    if (backup_cmd->parsed()) return RunBackup(c, backup);
    if (restore_cmd->parsed()) return RunRestore(c, restore);
    if (export_cmd->parsed()) return RunExport(c, exporting);
    if (import_cmd->parsed()) return RunImport(c, importing);
    if (install->parsed()) return RunInstall(c, packages);
    if (serve_cmd->parsed()) return RunServe(c, serving);
    if (call->parsed()) return RunCall(c, function, call_args);
    if (status->parsed()) return RunStatus(c, status_text);
  } catch (const Failure& f) {
    console.err << "newton-dock: " << f.what() << "\n";
    return f.exit;
  } catch (const std::exception& e) {
    console.err << "newton-dock: " << e.what() << "\n";
    return kDataError;
  }
  return kUsage;
}

}  // namespace dock
