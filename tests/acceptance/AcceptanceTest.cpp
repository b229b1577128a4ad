// What users reported, tried as a new user and administrator would: each case drives tessaly-pkg
// as a process on a fresh copy of examples/server below "Program Files/Tessaly ü", with a
// sentinel folder beside the root. Whatever a case does, nothing outside the roots it names may
// be created, rewritten or deleted: every case compares a listing (with contents) of everything
// around the roots before and after.
#include "support/ToolRunner.h"

#include "host/platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace tessaly {
namespace test {
namespace {

// Binary mode keeps line ends and bytes that are not UTF-8 as they are. A file that cannot be
// opened reads as "", the same as an empty file, so a check that a text does not hold something
// also passes when the file is absent. A case that needs the file there has to check for that
// separately.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent folders, then replaces whatever the file held. The stream is a temporary that
// closes at the end of its statement, so the bytes have left this process before a following run
// of the tool reads them.
void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Counts overlapping matches, because the search resumes one character after the last hit: "aa"
// occurs twice in "aaa". It matches plain text, so "#BEGIN:sample/gallery" would also count a
// block whose id merely begins that way.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// make_preferred changes the path in place, hence the copy. On Windows slashes become backslashes;
// on POSIX hosts the text stays as it is. The result is UTF-8 in both cases.
std::string nativeText(const fs::path& path) {
    return fs::path(path).make_preferred().u8string();
}

// Fixture that builds the folder tree, runs the tool in it and compares the surroundings at the
// end. A case that plants something outside the roots itself must call seal() afterwards, or the
// comparison in the destructor counts its own files as a change. What lies below a registered root
// is not listed, so packages can be added there without sealing again.
class AcceptanceTest : public ::testing::Test {
protected:
    // The order matters: the sentinel files must exist and the root must be registered before
    // seal(), so that the listing holds the first and skips the second.
    AcceptanceTest() {
        base = fs::u8path(scratch.nativeRoot());
        root = base / "Program Files" / fs::u8path("Tessaly ü");
        sentinel = base / "Program Files" / "sentinel";
        out = base / "out";
        // The shell redirects the tool's output into this folder and would not create it.
        fs::create_directories(out);
        writeBytes(sentinel / "keep.txt", "kept\n");
        writeBytes(sentinel / "sub" / "deep.txt", "deep\n");
        freshRoot(root);
        seal();
    }
    // This body runs before the members are destroyed, so the scratch folder is still there to be
    // walked. A failed EXPECT in a destructor still fails the case.
    ~AcceptanceTest() override {
        // Nothing outside the roots changed, whatever the case did.
        EXPECT_EQ(listing(), sealed) << "files outside the server roots changed";
    }

    // A copy of the example server at folder, which then counts as a root.
    void freshRoot(const fs::path& folder) {
        // With the target folder in place, fs::copy puts the contents of the example server
        // directly into it and not into a subfolder named "server".
        fs::create_directories(folder);
        fs::copy(fs::u8path(TEST_SOURCE_DIR) / "examples" / "server", folder,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // From here on listing() skips this folder, so whatever the tool does inside it no longer
        // counts as a change.
        roots.push_back(folder);
    }
    // Takes the listing that must hold at the end (after a case planted what it needs).
    void seal() { sealed = listing(); }

    // Every entry below base but the roots and the tool's output: type, size, bytes or target.
    std::map<std::string, std::string> listing() const {
        // A map sorted by relative path, so two listings compare equal whatever order the file
        // system returns the entries in.
        std::map<std::string, std::string> entries;
        std::error_code ec;
        // The error code forms do not throw: when opening or advancing fails, the iterator becomes
        // the end iterator and the walk stops there.
        fs::recursive_directory_iterator it(base, fs::directory_options::none, ec), end;
        for (; it != end; it.increment(ec)) {
            fs::path p = it->path();
            // Roots are matched by comparing paths, not by asking the file system, so a root has
            // to be registered in the form the walk produces: base followed by the folder names.
            bool skip = p == out;
            for (const fs::path& r : roots)
                skip = skip || p == r;
            if (skip) {
                // This has to come before the increment that continue leads to, otherwise the walk
                // would go down into the skipped folder and list its contents.
                it.disable_recursion_pending();
                continue;
            }
            std::string what;
            // symlink_status looks at the link and not at its target, which is why the link test
            // comes first. A link to a folder is recorded by its target and, with
            // directory_options::none, is not walked into.
            fs::file_status s = it->symlink_status(ec);
            if (fs::is_symlink(s))
                what = "link " + fs::read_symlink(p, ec).u8string();
            else if (fs::is_directory(s))
                what = "folder";
            else if (fs::is_regular_file(s))
                what = "file " + readBytes(p);
            else
                what = "other";
            // For the sentinel file the key is its path from base, "Program
            // Files/sentinel/keep.txt" on POSIX hosts, and the value is "file kept" with its line
            // feed. A rewrite with other bytes, a deletion or a new neighbour each make the maps
            // differ.
            entries[fs::relative(p, base, ec).u8string()] = what;
        }
        return entries;
    }

    // One run of the tool in the sentinel folder (so that a file created in the working folder
    // shows), killed after timeout seconds on POSIX hosts.
    ToolResult runBare(const std::vector<std::string>& args, int timeout = 300) const {
        // One case calls this from twenty threads at once. The atomic increment gives each call
        // its own number, so two runs do not share an output file.
        static std::atomic<unsigned> counter{0};
        unsigned n = ++counter;
        fs::path outFile = out / (std::to_string(n) + ".out");
        fs::path errFile = out / (std::to_string(n) + ".err");
        std::string program = toolProgram();
        ToolResult r;
        if (platform::isWindows()) {
            // Each word is put in double quotes, so blanks stay inside it and an empty id still
            // arrives as an argument. A quote would end the word early, cmd expands a percent sign
            // even inside quotes, and a line feed ends the command, so a word holding one of these
            // is reported as a failure.
            auto word = [](const std::string& w) {
                EXPECT_EQ(w.find_first_of("\"%\n"), std::string::npos) << "cannot pass " << w;
                return "\"" + w + "\"";
            };
            // The /d is needed because a plain cd does not change the drive, and the scratch
            // folder may be on another one than the current folder.
            std::string command = "cd /d " + word(nativeText(sentinel)) + " && " + program;
            for (const std::string& a : args)
                command += " " + word(a);
            command += " > " + word(nativeText(outFile)) + " 2> " + word(nativeText(errFile));
            r.exitCode = platform::runSystem(command.c_str());
        } else {
            // Nothing is expanded inside single quotes, so line feeds, dollar signs and ampersands
            // reach the tool unchanged. A single quote closes the word, is added escaped and opens
            // it again: it's becomes 'it'\''s'.
            auto word = [](const std::string& w) {
                std::string quoted = "'";
                for (char c : w)
                    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
                return quoted + "'";
            };
            // With exec, timeout takes the place of the shell, so the status that comes back is
            // that of timeout and not of a shell around it. KILL cannot be caught or ignored, so a
            // hanging tool does end. If the cd fails, nothing runs.
            std::string command = "cd " + word(sentinel.u8string()) + " && exec timeout -s KILL " +
                                  std::to_string(timeout) + " " + word(program);
            for (const std::string& a : args)
                command += " " + word(a);
            command += " > " + word(outFile.u8string()) + " 2> " + word(errFile.u8string());
            int status = std::system(command.c_str());
            // std::system returns a wait status on POSIX hosts. Non-zero low seven bits mean the
            // process ended by a signal, which becomes -1; otherwise the next byte is the exit
            // code, so 0x0100 gives 1.
            r.exitCode = (status & 0x7f) != 0 ? -1 : (status >> 8) & 0xff;
            // timeout reports an expired limit as 124, or as 137 (128 + 9) when the signal was
            // KILL. Both are folded into -1, so a case can tell a run that did not end by
            // comparing with -1 alone.
            if (r.exitCode == 137 || r.exitCode == 124)
                r.exitCode = -1; // killed by the timeout
        }
        // The files are read before they are removed. If the command never started, both texts can
        // be empty, so cases check the exit code as well as the output.
        r.out = readBytes(outFile);
        r.err = readBytes(errFile);
        fs::remove(outFile);
        fs::remove(errFile);
        return r;
    }
    ToolResult run(const fs::path& at, std::vector<std::string> args, int timeout = 300) const {
        // The root option goes in front of the command word. args is a copy, so a command list
        // that a case uses for several roots is left as it was.
        args.insert(args.begin(), {"--root", nativeText(at)});
        return runBare(args, timeout);
    }
    ToolResult run(std::vector<std::string> args, int timeout = 300) const {
        return run(root, std::move(args), timeout);
    }

    fs::path apps(const std::string& relative) const {
        return root / "apps" / fs::u8path(relative);
    }
    // This writes the configuration only. The package counts as installed once the tool activates
    // it or a case plants the .active marker by hand.
    void addPackage(const std::string& id, const std::string& config) const {
        writeBytes(apps(id) / "package.conf", config);
    }
    // Read from disk on each call, so a value kept in a variable is a snapshot to compare with
    // later. Without an alias file the result is "".
    std::string alias() const { return readBytes(apps("pkgalias.conf")); }
    // The alias line of a web entry whose folder is below the package folder of id.
    std::string aliasLine(const std::string& name, const fs::path& folder) const {
        // The folder stands in double quotes because the root has a blank in it, and in the host's
        // own form because another program reads the file.
        return "Alias /" + name + " \"" + nativeText(folder) + "\"";
    }

    TestServer scratch; // the temporary folder that holds everything
    fs::path base, root, sentinel, out;
    std::vector<fs::path> roots;
    // What listing() must return when the case ends; each call of seal() replaces it.
    std::map<std::string, std::string> sealed;
};

// A macro and not a function, so that a failure is reported at the line of the case. Both output
// streams are added to the message, as the exit code rarely explains itself.
#define EXPECT_EXIT_CODE(result, code)                                                             \
    EXPECT_EQ((result).exitCode, code) << "stdout:\n" << (result).out << "stderr:\n" << (result).err

// ---- Roots and package folders with blanks: copy and delete entries ----

TEST_F(AcceptanceTest, GalleryInstallsAndUninstallsBelowARootWithABlank) {
    // The second pass works on what the first install and uninstall left behind, so it also shows
    // that an uninstalled package can be installed again.
    for (const char* command : {"activate", "embed"}) {
        SCOPED_TRACE(command);
        ToolResult a = run({command, "sample/gallery", "--force"});
        EXPECT_EXIT_CODE(a, 0);
        fs::path copied = root / "htdocs" / "gallery";
        EXPECT_EQ(readBytes(copied / "gallery.css"),
                  readBytes(apps("sample/gallery/setup/gallery.css")));
        EXPECT_TRUE(fs::is_regular_file(copied / "welcome.html"));
        std::string list = readBytes(apps("sample/gallery/logs/copied.lst"));
        // Exactly two lines are demanded in both passes, so entries from the first install may not
        // pile up in the list of the second.
        EXPECT_EQ(SplitLines(list).size(), 2u) << list;
        EXPECT_TRUE(Holds(list, "gallery.css"));
        EXPECT_TRUE(Holds(list, "welcome.html"));
        EXPECT_TRUE(Holds(readBytes(apps("sample/gallery/logs/install.log")), "Gallery installed"));
        EXPECT_TRUE(Holds(alias(), aliasLine("gallery", apps("sample/gallery/htdocs"))));

        ToolResult u = run({"uninstall", "sample/gallery"});
        EXPECT_EXIT_CODE(u, 0);
        EXPECT_FALSE(fs::exists(copied / "gallery.css"));
        EXPECT_FALSE(fs::exists(copied / "welcome.html"));
        EXPECT_EQ(count(alias(), "#BEGIN:sample/gallery"), 0u) << alias();
        EXPECT_TRUE(
            Holds(readBytes(apps("sample/gallery/logs/uninstall.log")), "Removing the gallery"));
        // The destructor compares this too, but here a failure still names the command that caused
        // it.
        EXPECT_EQ(listing(), sealed) << command;
    }
}

TEST_F(AcceptanceTest, QuotedAndUnquotedCopyEntriesUnderBlanks) {
    // A package folder with a blank of its own, values quoted and not.
    std::string id = "test/two words";
    writeBytes(apps(id) / "setup" / "a file.txt", "a\n");
    writeBytes(apps(id) / "setup" / "b.txt", "b\n");
    // The first pair has blanks in the written text itself, and its values are quoted. The second
    // pair looks free of blanks, but $(package) and $(orvroot) expand to paths below "Tessaly ü"
    // and "two words". Unquoted values must therefore survive blanks that only appear with the
    // expansion.
    addPackage(id, "<oninstall>\n"
                   "copy -sources \"$(package)/setup/a file.txt\" -destdir \"$(orvroot)/dest q\" "
                   "-copylist \"$(package)/logs/q.lst\"\n"
                   "copy -sources $(package)/setup/b.txt -destdir $(orvroot)/destu "
                   "-copylist $(package)/logs/u.lst\n"
                   "</oninstall>\n"
                   "<onuninstall>\n"
                   "delete -filelist \"$(package)/logs/q.lst\"\n"
                   "delete -filelist $(package)/logs/u.lst\n"
                   "</onuninstall>\n");
    seal();
    ToolResult a = run({"activate", id});
    EXPECT_EXIT_CODE(a, 0);
    EXPECT_EQ(readBytes(root / "dest q" / "a file.txt"), "a\n");
    EXPECT_EQ(readBytes(root / "destu" / "b.txt"), "b\n");
    ToolResult u = run({"uninstall", id});
    EXPECT_EXIT_CODE(u, 0);
    EXPECT_FALSE(fs::exists(root / "dest q" / "a file.txt"));
    EXPECT_FALSE(fs::exists(root / "destu" / "b.txt"));
    // The uninstall deletes the copies named in the lists; the file they were made from must stay.
    EXPECT_EQ(readBytes(apps(id) / "setup" / "a file.txt"), "a\n");
}

TEST_F(AcceptanceTest, ACopyListInEitherPathFormIsDeleted) {
    EXPECT_EXIT_CODE(run({"activate", "sample/gallery", "--force"}), 0);
    // The list as the library writes it, turned into the other form by hand.
    fs::path list = apps("sample/gallery/logs/copied.lst");
    std::string other;
    for (const std::string& line : SplitLines(readBytes(list))) {
        std::string converted = line;
        // Swaps both separators at once, so a/b\c becomes a\b/c. Whichever form the host's list
        // uses, the result is the other one, and one test covers both kinds of host.
        for (char& c : converted)
            c = c == '\\' ? '/' : c == '/' ? '\\' : c;
        other += converted + "\n";
    }
    writeBytes(list, other);
    EXPECT_EXIT_CODE(run({"uninstall", "sample/gallery"}), 0);
    EXPECT_FALSE(fs::exists(root / "htdocs" / "gallery" / "gallery.css"));
    EXPECT_FALSE(fs::exists(root / "htdocs" / "gallery" / "welcome.html"));
}

// ---- Ids confined to the apps folder ----

TEST_F(AcceptanceTest, HostileIdsAreRefusedByEveryCommand) {
    // A package outside apps that would leave a mark if it were ever read or run.
    fs::path outside = base / "Program Files" / "outside" / "evil";
    std::string ran = nativeText(base / "Program Files" / "outside" / "ran.txt");
    writeBytes(outside / "package.conf", "<oninstall>\nstdout " + ran +
                                             "\ncommand echo ran\n</oninstall>\n"
                                             "<onuninstall>\nstdout " +
                                             ran +
                                             "\ncommand echo ran\n</onuninstall>\n"
                                             "<web>\nevil $(package)/htdocs\n</web>\n"
                                             "global Evil yes\n");
    // The planted folder lies outside the roots and has to be part of the sealed listing. If an
    // event ran after this, ran.txt would appear next to it and the final comparison would fail.
    seal();
    // The first id climbs out to the planted package. "./sample/gallery" and
    // "sample/../sample/gallery" lead to a folder that does exist, so they must be refused for
    // their spelling and not because nothing is found there.
    std::vector<std::string> ids = {"../../outside/evil", "sample\\gallery", "./sample/gallery",
                                    "sample/../sample/gallery", ""};
    // A Windows command line cannot carry a line feed, and word() in runBare would report it.
    if (!platform::isWindows())
        ids.push_back("sample/gal\nlery");
    std::string aliasBefore = alias();
    for (const std::string& id : ids) {
        SCOPED_TRACE("id [" + id + "]");
        for (const char* command : {"activate", "embed", "uninstall", "repair"}) {
            ToolResult r = run({command, id});
            EXPECT_EXIT_CODE(r, 1) << command;
            EXPECT_FALSE(r.err.empty()) << command;
            // The markers are looked for in apps itself because an empty id, joined to the apps
            // folder, would place them there.
            EXPECT_FALSE(fs::exists(apps(".active")));
            EXPECT_FALSE(fs::exists(apps(".embedded")));
            EXPECT_FALSE(fs::exists(outside / ".active"));
            EXPECT_FALSE(fs::exists(apps("sample/gallery/.active")));
            EXPECT_FALSE(fs::exists(apps("sample/gallery/logs"))) << command << ": events ran";
            EXPECT_EQ(alias(), aliasBefore) << command;
        }
        ToolResult v = run({"validate", id});
        EXPECT_EXIT_CODE(v, 1);
        // For the empty id the exit code is enough; the wording of the message is checked for the
        // others.
        if (!id.empty()) {
            EXPECT_TRUE(Holds(v.out + v.err, "cannot be located"));
        }
        // Queries answer nothing, with a warning, as for a package that does not exist.
        for (const std::vector<std::string>& query :
             {std::vector<std::string>{"settings", id, "web"},
              std::vector<std::string>{"settings", id, "global"},
              std::vector<std::string>{"requires", id}}) {
            // The exit code of a query is left open here. What counts is that nothing reaches
            // standard output, where a calling script would take it for an answer, and that a
            // warning says why.
            ToolResult q = run(query);
            EXPECT_EQ(q.out, "") << query[0];
            EXPECT_TRUE(Holds(q.err, "warning: ")) << query[0];
        }
        ToolResult d = run({"data", "find", "--package", id, "package.conf"});
        EXPECT_EXIT_CODE(d, 1);
        EXPECT_EQ(d.out, "");
        // "global Evil yes" stands in the planted package, so the word would show up here if that
        // folder were taken for an installed package.
        ToolResult g = run({"globals"});
        EXPECT_FALSE(Holds(g.out, "Evil"));
    }
    // Another spelling of a real id, then the id itself, leaves no block behind; and the other
    // spelling cannot remove or miss the block of the installed package either.
    for (const char* spelling : {"sample\\gallery", "sample//gallery", "sample/gallery/"}) {
        SCOPED_TRACE(spelling);
        ToolResult other = run({"activate", spelling});
        EXPECT_EXIT_CODE(other, 1);
        EXPECT_EXIT_CODE(run({"activate", "sample/gallery", "--force"}), 0);
        EXPECT_EXIT_CODE(run({"uninstall", spelling}), 1);
        // The refused uninstall must leave the one block in place. The check after the proper
        // uninstall looks for "#BEGIN:" without an id, so a block stored under another spelling
        // would be caught as well.
        EXPECT_EQ(count(alias(), "#BEGIN:sample/gallery"), 1u) << alias();
        EXPECT_EXIT_CODE(run({"uninstall", "sample/gallery"}), 0);
        EXPECT_EQ(count(alias(), "#BEGIN:"), 0u) << alias();
    }
}

// ---- Nothing a folder or value holds adds a line to pkgalias.conf ----

TEST_F(AcceptanceTest, LineEndsAndQuotesCannotReachTheAliasFile) {
    // Installing a real package first gives the alias file contents, so the comparisons below are
    // made against a file with a block in it.
    EXPECT_EXIT_CODE(run({"activate", "sample/gallery", "--force"}), 0);
    std::string before = alias();
    // A double quote in a web path.
    addPackage("test/quote", "<web>\nq $(package)/ht\"docs\n</web>\n");
    // Alias paths are written between double quotes. A quote inside the folder would end the path
    // early and leave the rest of the name as further text on the line, so the activation has to
    // be refused as a whole, marker included.
    ToolResult q = run({"activate", "test/quote"});
    EXPECT_EXIT_CODE(q, 1);
    EXPECT_FALSE(q.err.empty());
    EXPECT_EQ(alias(), before);
    EXPECT_FALSE(fs::exists(apps("test/quote/.active")));
    if (platform::isWindows())
        return; // no Windows file name holds a line end
    // A package folder whose name holds a line feed and a directive.
    std::string id = "y/x\nOptions +Indexes +ExecCGI";
    // Written out unchanged, this id would break its line in the alias file, and "Options +Indexes
    // +ExecCGI" would stand there as a directive of its own.
    addPackage(id, "<web>\nx $(package)/htdocs\n</web>\n");
    ToolResult f = run({"activate", id});
    EXPECT_EXIT_CODE(f, 1);
    EXPECT_EQ(alias(), before);
    // Nor does the package walk hand out an id no operation would take.
    addPackage("z/a\\b", "name Z\n");
    ToolResult list = run({"list", "--state", "all"});
    EXPECT_EXIT_CODE(list, 0);
    EXPECT_FALSE(Holds(list.out, "Options"));
    EXPECT_FALSE(Holds(list.out, "z/"));
    // Shows that the walk did list packages; the two checks before it would also pass on an empty
    // list.
    EXPECT_TRUE(HasLine(list.outLines(), "sample/gallery"));
    // A root whose name holds one: the alias paths of any package would carry it.
    fs::path lfRoot = base / "Program Files" / "lf\nOptions +ExecCGI";
    freshRoot(lfRoot);
    seal();
    ToolResult r = run(lfRoot, {"activate", "sample/gallery", "--force"});
    EXPECT_EXIT_CODE(r, 1);
    // "ExecCGI" is part of the root's folder name, so finding it in the file would mean that the
    // path had been written with its line feed.
    EXPECT_FALSE(Holds(readBytes(lfRoot / "apps" / "pkgalias.conf"), "ExecCGI"));
    EXPECT_FALSE(fs::exists(lfRoot / "apps" / "sample" / "gallery" / ".active"));
}

// ---- Data paths stay inside the data folders ----

TEST_F(AcceptanceTest, DataPathsThatClimbAreNotFound) {
    EXPECT_EXIT_CODE(run({"activate", "sample/gallery", "--force"}), 0);
    // There is a target on each level: package.conf inside the package, secret.txt in the root and
    // passwd outside it. A climb that got through would find a real file and not fail merely
    // because nothing is there.
    writeBytes(root / "secret.txt", "secret\n");
    std::string passwd = nativeText(base / "passwd");
    writeBytes(base / "passwd", "root\n");
    seal();
    // The relative data path that is found, so the refusals below are not just misses.
    ToolResult ok = run({"data", "find", "readme.txt"});
    EXPECT_EXIT_CODE(ok, 0);
    for (const std::string& climb :
         std::vector<std::string>{"../../../../../../../../../../passwd", "../package.conf",
                                  "../../../secret.txt", "images/../../package.conf", passwd}) {
        SCOPED_TRACE(climb);
        ToolResult f = run({"data", "find", climb});
        EXPECT_EXIT_CODE(f, 1);
        EXPECT_EQ(f.out, "");
        ToolResult p = run({"data", "find", "--package", "sample/gallery", climb});
        EXPECT_EXIT_CODE(p, 1);
        EXPECT_EQ(p.out, "");
        if (climb != passwd) { // an absolute file specification names that file by design
            ToolResult m = run({"data", "match", climb});
            EXPECT_EQ(m.out, "");
        }
    }
    ToolResult m = run({"data", "match", "../*"});
    EXPECT_EQ(m.out, "");
    ToolResult e = run({"data", "find", "../../../../../../../../etc/passwd"});
    EXPECT_EXIT_CODE(e, 1);
    EXPECT_EQ(e.out, "");
}

// ---- Option words whole ----

TEST_F(AcceptanceTest, OptionWordsMatchWhole) {
    // "nonbrowsable" ends with the option word and "browsablex" begins with it. A search for part
    // of a word would accept all three entries, a comparison of whole words accepts only the last.
    addPackage("test/words", "<web nonbrowsable>\nlisted $(package)/a\n</web>\n"
                             "<web browsablex>\nlisted2 $(package)/b\n</web>\n"
                             "<web browsable>\nopen $(package)/c\n</web>\n");
    ToolResult a = run({"activate", "test/words"});
    EXPECT_EXIT_CODE(a, 0);
    std::string text = alias();
    EXPECT_EQ(count(text, "+Indexes"), 1u) << text;
    size_t open = text.find(aliasLine("open", apps("test/words/c")));
    ASSERT_NE(open, std::string::npos) << text;
    // Together with the count of one, this ties the directive to its entry: it comes after the
    // alias line of open, so it does not belong to an entry written before that line.
    EXPECT_GT(text.find("+Indexes"), open) << text;
    EXPECT_EXIT_CODE(run({"uninstall", "test/words"}), 0);
}

// ---- Global properties ----

TEST_F(AcceptanceTest, GlobalsWithControlCharactersStoreAWellFormedFile) {
    // The literal is split because a hex escape takes in as many hex digits as follow: "\x01b"
    // would be the single character 0x1b. Besides the control character, the value holds the
    // characters that XML requires to be escaped.
    addPackage("test/glob", "global Note a\x01"
                            "b<&>\"c\n");
    // Planting the marker makes the package count as active without running an activation, so this
    // case depends on the globals command alone.
    writeBytes(apps("test/glob/.active"), "");
    seal();
    ToolResult g = run({"globals", "--store"});
    EXPECT_EXIT_CODE(g, 0);
    fs::path stored = root / "globals" / "AppGlobals.xml";
    ASSERT_TRUE(fs::is_regular_file(stored));
    std::string xml = readBytes(stored);
    EXPECT_EQ(xml.find('\x01'), std::string::npos) << "a raw control character";
    // xmllint checks the whole file where it is installed. Hosts without it still have the search
    // for the raw character above.
    if (!platform::isWindows() && std::system("xmllint --version > /dev/null 2>&1") == 0) {
        std::string check = "xmllint --noout '" + stored.u8string() + "'";
        EXPECT_EQ(std::system(check.c_str()), 0) << xml;
    }
    // A name the file cannot hold: the failure names the package and the property.
    addPackage("test/badname", "global Bad<Name x\n");
    writeBytes(apps("test/badname/.active"), "");
    ToolResult b = run({"globals", "--store"});
    // Two outcomes are accepted: the tool refuses and names both the package and the property, or
    // it succeeds and the stored file is still well formed. Success with a broken file is what
    // this rules out.
    if (b.exitCode != 0) {
        EXPECT_EXIT_CODE(b, 1);
        EXPECT_TRUE(Holds(b.err, "test/badname"));
        EXPECT_TRUE(Holds(b.err, "Bad<Name"));
    } else if (!platform::isWindows() && std::system("xmllint --version > /dev/null 2>&1") == 0) {
        std::string check = "xmllint --noout '" + stored.u8string() + "'";
        EXPECT_EQ(std::system(check.c_str()), 0) << readBytes(stored);
    }
}

// ---- Locks, rollback, repair ----

TEST_F(AcceptanceTest, ALockThatCannotBeTakenChangesNothing) {
    EXPECT_EXIT_CODE(run({"activate", "sample/reports"}), 0);
    fs::remove(apps(".tessaly/pkgalias.conf.lock"));
    // A folder where the lock file belongs cannot be opened as a file for writing. Unlike taking
    // away permissions, this also works when the tests run as a user whom permissions do not stop.
    fs::create_directories(apps(".tessaly/pkgalias.conf.lock"));
    std::string before = alias();
    ToolResult a = run({"activate", "sample/gallery", "--force"});
    EXPECT_EXIT_CODE(a, 1);
    EXPECT_TRUE(Holds(a.err, "lock")) << a.err;
    EXPECT_EQ(alias(), before);
    EXPECT_FALSE(fs::exists(apps("sample/gallery/.active")));
    // Refused before the events ran: nothing was copied.
    EXPECT_FALSE(fs::exists(root / "htdocs" / "gallery" / "gallery.css"));
    // Repair leaves a package that was never installed as it is.
    fs::remove(apps(".tessaly/pkgalias.conf.lock"));
    EXPECT_EXIT_CODE(run({"repair", "sample/gallery"}), 0);
    EXPECT_FALSE(fs::exists(root / "htdocs" / "gallery" / "gallery.css"));
    EXPECT_EQ(alias(), before);
}

// The order inside the uninstall matters: it has to take the lock before it runs events. If it
// deleted the copied files first and then failed on the lock, the package would still be marked
// active with its files gone.
TEST_F(AcceptanceTest, AFailedUninstallRunsAgainToItsEnd) {
    EXPECT_EXIT_CODE(run({"activate", "sample/gallery", "--force"}), 0);
    std::string installed = alias();
    fs::remove(apps(".tessaly/pkgalias.conf.lock"));
    fs::create_directories(apps(".tessaly/pkgalias.conf.lock"));
    ToolResult u = run({"uninstall", "sample/gallery"});
    EXPECT_EXIT_CODE(u, 1);
    EXPECT_TRUE(Holds(u.err, "lock"));
    EXPECT_EQ(alias(), installed);
    EXPECT_TRUE(fs::exists(apps("sample/gallery/.active")));
    // Refused before the events ran: the copied files are still in place.
    EXPECT_TRUE(fs::exists(root / "htdocs" / "gallery" / "gallery.css"));
    // fs::remove also removes a folder, as long as it is empty, so this clears the obstacle for
    // the second attempt.
    fs::remove(apps(".tessaly/pkgalias.conf.lock"));
    EXPECT_EXIT_CODE(run({"uninstall", "sample/gallery"}), 0);
    EXPECT_EQ(count(alias(), "#BEGIN:sample/gallery"), 0u) << alias();
    EXPECT_FALSE(fs::exists(apps("sample/gallery/.active")));
    EXPECT_FALSE(fs::exists(root / "htdocs" / "gallery" / "gallery.css"));
}

TEST_F(AcceptanceTest, AnAliasFileThatCannotBeReadIsNotReplaced) {
    EXPECT_EXIT_CODE(run({"activate", "sample/reports"}), 0);
    fs::path file = apps("pkgalias.conf");
    std::string before = readBytes(file);
    fs::rename(file, apps("kept.conf"));
    fs::create_directories(file); // not a file: it cannot be read
    // A file inside shows that the folder itself was kept: had it been deleted and created again,
    // inside.txt would be gone.
    writeBytes(file / "inside.txt", "x");
    ToolResult a = run({"activate", "sample/gallery", "--force"});
    EXPECT_EXIT_CODE(a, 1);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(readBytes(file / "inside.txt"), "x");
    EXPECT_FALSE(fs::exists(apps("sample/gallery/.active")));
}

TEST_F(AcceptanceTest, ConcurrentActivationsOfOnePackageRunItsEventsOnce) {
    addPackage("test/once", "<oninstall>\nstdout $(package)/logs/i.log\ncommand echo ran\n"
                            "</oninstall>\n<web>\nonce $(package)/htdocs\n</web>\n");
    const int n = 20;
    std::vector<ToolResult> results(n);
    std::vector<std::thread> threads;
    // Each thread writes to its own element of results, so no lock is needed. The index is
    // captured by value because the loop changes it while the threads run; the rest is captured by
    // reference and outlives them thanks to the joins below.
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] { results[i] = run({"activate", "test/once"}); });
    for (std::thread& t : threads)
        t.join();
    int succeeded = 0;
    for (const ToolResult& r : results) {
        if (r.exitCode == 0) {
            ++succeeded;
            continue;
        }
        // The activations that lose must give this one reason. Failing on a busy lock would not
        // do: they have to wait for their turn and then see the marker.
        EXPECT_EXIT_CODE(r, 1);
        EXPECT_TRUE(Holds(r.err, "already active"));
    }
    EXPECT_EQ(succeeded, 1);
    EXPECT_EQ(count(readBytes(apps("test/once/logs/i.log")), "ran"), 1u);
    EXPECT_EQ(count(alias(), "#BEGIN:test/once"), 1u);
}

TEST_F(AcceptanceTest, AFailedActivationRollsBackAndRepairClearsTheRest) {
    // The obstacle sits at the marker, so the failure comes from writing it, and the alias block
    // must not be left behind for a package that is not marked active.
    fs::create_directories(apps("sample/gallery/.active")); // the marker cannot be written
    std::string before = alias();
    ToolResult a = run({"activate", "sample/gallery", "--force"});
    EXPECT_EXIT_CODE(a, 1);
    EXPECT_EQ(alias(), before) << "the alias block stayed";
    fs::remove(apps("sample/gallery/.active"));
    // "repaired" in the output shows that the failed activation had left something to clear. The
    // copied file has to be gone afterwards, and the activation that follows must work as on a
    // fresh package.
    ToolResult r = run({"repair", "sample/gallery"});
    EXPECT_EXIT_CODE(r, 0);
    EXPECT_TRUE(Holds(r.out, "repaired"));
    EXPECT_FALSE(fs::exists(root / "htdocs" / "gallery" / "gallery.css"));
    EXPECT_EQ(count(alias(), "#BEGIN:sample/gallery"), 0u);
    EXPECT_EXIT_CODE(run({"activate", "sample/gallery", "--force"}), 0);
    EXPECT_TRUE(fs::exists(root / "htdocs" / "gallery" / "gallery.css"));
}

// ---- Copies ----

TEST_F(AcceptanceTest, ACopyOntoItselfIsRefusedAndTheFileKept) {
    writeBytes(apps("test/self/setup/a.txt"), "original\n");
    addPackage(
        "test/self",
        "<oninstall>\nstderr $(package)/logs/o.log\ncopy -sources $(package)/setup/a.txt -destdir "
        "$(package)/setup -copylist $(package)/logs/c.lst\n</oninstall>\n"
        "<onuninstall>\ndelete -filelist $(package)/logs/c.lst\n"
        "</onuninstall>\n");
    ToolResult a = run({"activate", "test/self"});
    EXPECT_EXIT_CODE(a, 1);
    EXPECT_TRUE(Holds(readBytes(apps("test/self/logs/o.log")), "onto itself"));
    EXPECT_EQ(readBytes(apps("test/self/setup/a.txt")), "original\n");
    // The uninstall deletes what this list names. If the refused file were in it, the uninstall
    // would delete the package's own source.
    EXPECT_FALSE(Holds(readBytes(apps("test/self/logs/c.lst")), "a.txt"));
    // The results of both runs are ignored on purpose: whether they succeed does not matter here,
    // only that a.txt is still there with its text.
    run({"uninstall", "test/self"});
    run({"repair", "test/self"});
    EXPECT_EQ(readBytes(apps("test/self/setup/a.txt")), "original\n");
}

TEST_F(AcceptanceTest, ARecursiveCopyIntoItsOwnSubfolderStops) {
    writeBytes(apps("test/nest/src/a.txt"), "a\n");
    writeBytes(apps("test/nest/src/sub/b.txt"), "b\n");
    addPackage("test/nest", "<oninstall>\ncopy -sources $(package)/src -recursive -destdir "
                            "$(package)/src/copy\n</oninstall>\n");
    // The short limit turns a copy that keeps finding its own output into a failure of this case.
    // runBare reports a killed run as -1.
    ToolResult a = run({"activate", "test/nest"}, 60);
    EXPECT_NE(a.exitCode, -1) << "did not end";
    size_t deepest = 0;
    for (auto& e : fs::recursive_directory_iterator(apps("test/nest")))
        deepest = std::max(deepest, e.path().u8string().size());
    // A path such as /src/copy/sub/b.txt is 19 characters longer than the package folder, and each
    // further /copy adds five. Five more levels give 44 and pass the limit of 40, so the check
    // finds nested copies even when the tool ended by itself.
    EXPECT_LT(deepest, nativeText(apps("test/nest")).size() + 40) << "copies nested in copies";
}

// ---- Bytes kept ----

TEST_F(AcceptanceTest, Latin1LinesOfTheAliasFileSurviveAnActivation) {
    // The two bytes are Latin-1 letters and not valid UTF-8. If the tool decoded the file as UTF-8
    // and wrote it back, they would come out changed or lost, although the line has nothing to do
    // with a package.
    std::string hand = "# written by hand: caf\xe9 na\xefve\n";
    writeBytes(apps("pkgalias.conf"), hand);
    EXPECT_EXIT_CODE(run({"activate", "sample/gallery", "--force"}), 0);
    EXPECT_TRUE(Holds(alias(), hand));
    EXPECT_EXIT_CODE(run({"uninstall", "sample/gallery"}), 0);
    EXPECT_TRUE(Holds(alias(), hand));
}

TEST_F(AcceptanceTest, ACopiedFileWhoseNameIsNotUtf8IsDeletedAgain) {
    if (platform::isWindows())
        GTEST_SKIP() << "Windows file names are UTF-16";
    std::string name = "caf\xe9.txt";
    writeBytes(apps("test/latin/setup") / name, "x\n");
    // The file name passes through the wildcard, the copy, the list on disk and the deletion. If
    // one of these steps changed the byte that is not UTF-8, the uninstall would look for another
    // name and leave the copy behind.
    addPackage("test/latin", "<oninstall>\ncopy -sources $(package)/setup/* -destdir "
                             "$(orvroot)/latin -copylist $(package)/logs/c.lst\n</oninstall>\n"
                             "<onuninstall>\ndelete -filelist $(package)/logs/c.lst\n"
                             "</onuninstall>\n");
    EXPECT_EXIT_CODE(run({"activate", "test/latin"}), 0);
    EXPECT_TRUE(fs::exists(root / "latin" / name));
    EXPECT_EXIT_CODE(run({"uninstall", "test/latin"}), 0);
    EXPECT_FALSE(fs::exists(root / "latin" / name));
}

// ---- Only regular files, bounded memory and time ----

TEST_F(AcceptanceTest, APackageConfThatIsNoFileNeitherHangsNorEatsMemory) {
    if (platform::isWindows())
        GTEST_SKIP() << "FIFOs and /dev/zero are POSIX";
    fs::create_directories(apps("test/fifo"));
    std::string fifo = apps("test/fifo/package.conf").u8string();
    // Opening a FIFO for reading normally waits until something opens it for writing, which
    // nothing does here. A tool that opened it like a file would hang.
    ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
    fs::create_directories(apps("test/zero"));
    // Reading /dev/zero never reaches an end, so reading the whole file would fill memory. As it
    // is reached through a link, the kind of the target has to be looked at and not just that of
    // the link.
    fs::create_symlink("/dev/zero", apps("test/zero/package.conf"));
    // With the markers in place both packages count as active, so commands that go through the
    // installed packages meet them as well.
    writeBytes(apps("test/fifo/.active"), "");
    writeBytes(apps("test/zero/.active"), "");
    seal();
    const std::vector<std::vector<std::string>> commands = {
        {"validate"},
        {"globals"},
        {"data", "find", "readme.txt"},
        {"list", "--state", "all"},
        {"info", "test/zero"},
        {"info", "test/fifo"},
        {"settings", "test/zero", "web"},
    };
    for (const auto& c : commands) {
        auto start = std::chrono::steady_clock::now();
        ToolResult r = run(c, 30);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_NE(r.exitCode, -1) << c[0] << " did not end";
        EXPECT_LT(seconds, 20) << c[0];
        // Only validate has to name both packages. The other commands may answer as they like,
        // provided they end in time.
        if (c[0] == "validate") {
            EXPECT_EXIT_CODE(r, 1);
            EXPECT_TRUE(Holds(r.out, "test/fifo: "));
            EXPECT_TRUE(Holds(r.out, "test/zero: "));
        }
    }
}

TEST_F(AcceptanceTest, ADeepRequireChainDoesNotCrash) {
    const int depth = platform::isWindows() ? 2000 : 20000;
    for (int i = 0; i < depth; ++i) {
        std::string config = "perl lib $(package)/perl\n";
        // The last package gets no require line, so the chain has an end: with a depth of 2000,
        // p1999 is the last and requires nothing.
        if (i + 1 < depth)
            config += "require t/p" + std::to_string(i + 1) + "\n";
        addPackage("t/p" + std::to_string(i), config);
    }
    ToolResult r = run({"settings", "t/p0", "perl"}, 120);
    EXPECT_EXIT_CODE(r, 0);
    EXPECT_EQ(r.err, "");
    // The whole chain, one line per package, the last package's last.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), depth);
    // The last number is the largest and no other package has as many digits followed by the same
    // ones, so this text can only come from the end of the chain.
    EXPECT_TRUE(Holds(r.out, "p" + std::to_string(depth - 1)));
}

TEST_F(AcceptanceTest, AMarkerWithAHugeLineReadsFast) {
    // One line of 3 MiB. Work that grows with the square of the line length would exceed the five
    // seconds below, while a single pass stays far under it.
    writeBytes(apps("sample/gallery/.active"), std::string(3 * 1024 * 1024, '7') + "\n");
    auto start = std::chrono::steady_clock::now();
    ToolResult r = run({"info", "sample/gallery"}, 60);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(r.exitCode, -1);
    EXPECT_LT(seconds, 5.0);
}

// ---- A root that is not there ----

TEST_F(AcceptanceTest, AMissingRootOrAppsFileStopsEveryCommand) {
    // This folder is neither created nor registered as a root. If a command created it while
    // failing, the final comparison would show it.
    fs::path missing = base / "Program Files" / "no root";
    fs::path appsFile = base / "Program Files" / "apps is a file";
    // In the second variant the root exists but "apps" is a regular file, so checking that the
    // root is there is not enough.
    writeBytes(appsFile / "apps", "not a folder\n");
    seal();
    const std::vector<std::vector<std::string>> commands = {
        {"list"},
        {"list", "--state", "all"},
        {"info", "sample/gallery"},
        {"settings", "sample/gallery", "web"},
        {"activate", "sample/gallery"},
        {"embed", "sample/gallery"},
        {"uninstall", "sample/gallery"},
        {"repair", "sample/gallery"},
        {"requires", "sample/gallery"},
        {"validate"},
        {"data", "find", "readme.txt"},
        {"data", "match", "*"},
        {"version"},
        {"updated-since", "0"},
        {"globals"},
        {"globals", "--store"},
    };
    for (const fs::path& at : {missing, appsFile})
        for (const auto& c : commands) {
            // Each command has to fail in the same way: exit code 1, a message on the error stream
            // and nothing on standard output, so that a script does not take an empty answer for a
            // valid one.
            ToolResult r = run(at, c);
            EXPECT_EXIT_CODE(r, 1) << c[0] << " on " << at.u8string();
            EXPECT_FALSE(r.err.empty());
            EXPECT_EQ(r.out, "");
        }
}

// ---- Event commands: nothing runs that the author did not write ----

class PlantedProgramsTest : public AcceptanceTest {
protected:
    // Programs in the working folder that would leave a mark in it if they ran.
    void plant() {
        // The scripts write their mark beside themselves and not into the current folder: %~dp0 is
        // the script's own folder and %~n0 its name, so evil.cmd leaves ran-evil.txt in the
        // sentinel folder wherever it was started from.
        if (platform::isWindows()) {
            for (const char* name : {"evil.cmd", "x.cmd", "perl.cmd"})
                writeBytes(sentinel / name, "@echo ran > \"%~dp0ran-%~n0.txt\"\r\n");
            // A program named cmd.exe in the working folder would be picked up if the command
            // interpreter were started by its bare name and looked for there first.
            fs::copy_file(fs::u8path(TEST_HELPER_DIR) / "ty_platform_child.exe",
                          sentinel / "cmd.exe");
        } else {
            for (const char* name : {"evil", "x"}) {
                writeBytes(sentinel / name,
                           "#!/bin/sh\necho ran > \"$(dirname \"$0\")/ran-$(basename \"$0\")\"\n");
                // Without the execute permission the planted files could not run, and the case
                // would pass without proving anything.
                fs::permissions(sentinel / name, fs::perms::owner_all);
            }
        }
        // Sealed with the programs but without their marks, so one that runs adds a file the final
        // comparison finds. Roots must be registered before this call, and a case that plants more
        // afterwards has to seal again.
        seal();
    }
};

TEST_F(PlantedProgramsTest, RootsWithShellCharactersRunOnlyWhatTheAuthorWrote) {
    // In each name a character that can have a meaning to a shell stands before the word evil. If
    // the first were pasted into a command without quotes, the ampersands would split it and start
    // evil and x as commands.
    std::vector<std::string> names = {"r1amp&evil&x", "r2comma,evil", "r3semi;evil",
                                      "r4caret^evil"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        fs::path at = base / "Program Files" / name;
        freshRoot(at);
    }
    plant();
    // On POSIX hosts the planted programs are also first in PATH: only what the author wrote may
    // find them.
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Windows needs no change of PATH, as cmd looks in the current folder first, and that is
    // already the sentinel folder.
    if (!platform::isWindows())
        path = sentinel.u8string() + ":" + path;
    ScopedEnvironment env("PATH", path.c_str());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        fs::path at = base / "Program Files" / name;
        ToolResult a = run(at, {"activate", "sample/gallery", "--force"});
        EXPECT_EXIT_CODE(a, 0);
        fs::path logs = at / "apps" / "sample" / "gallery" / "logs";
        std::string log = readBytes(logs / "install.log");
        EXPECT_TRUE(Holds(log, "Installing the gallery below"));
        EXPECT_TRUE(Holds(log, "Gallery installed"));
        EXPECT_TRUE(fs::exists(at / "htdocs" / "gallery" / "gallery.css"));
        ToolResult u = run(at, {"uninstall", "sample/gallery"});
        EXPECT_EXIT_CODE(u, 0);
        EXPECT_TRUE(Holds(readBytes(logs / "uninstall.log"), "Removing the gallery"));
        EXPECT_FALSE(fs::exists(at / "htdocs" / "gallery" / "gallery.css"));
        // Compared after each root, so a mark left by a planted program is reported with the name
        // of the root that set it off.
        EXPECT_EQ(listing(), sealed);
    }
}

TEST_F(PlantedProgramsTest, APercentInTheRootIsRefusedBeforeAnythingRuns) {
    fs::path at = base / "Program Files" / "r8%OS%";
    freshRoot(at);
    // Windows sets OS to Windows_NT, so an expanded %OS% would turn the root into exactly this
    // folder. It is there to receive what would go astray and, not being a root, it is part of the
    // listing.
    fs::create_directories(base / "Program Files" / "r8Windows_NT");
    plant();
    // The root goes in through the environment: a command line would expand it first.
    ScopedEnvironment env("TESSALY_ROOT", nativeText(at).c_str());
    ToolResult a = runBare({"activate", "sample/gallery", "--force"});
    EXPECT_EXIT_CODE(a, 1);
    EXPECT_TRUE(Holds(a.err, "%"));
    // No logs folder means that no event had started its output, so the refusal came before the
    // first step and not after a rollback.
    EXPECT_FALSE(fs::exists(at / "apps" / "sample" / "gallery" / "logs"));
    EXPECT_FALSE(fs::exists(at / "apps" / "sample" / "gallery" / ".active"));
    EXPECT_FALSE(fs::exists(at / "htdocs"));
    EXPECT_EQ(count(readBytes(at / "apps" / "pkgalias.conf"), "#BEGIN:"), 0u);
}

TEST_F(PlantedProgramsTest, PerlEntriesRunTheInterpreterFromThePathOnly) {
    writeBytes(apps("test/perl/hello.pl"), "print \"perl ran\\n\"; exit 0;\n");
    addPackage("test/perl", "<oninstall>\nstdout $(package)/logs/p.log\nstderr "
                            "$(package)/logs/p.log\nperl \"$(package)/hello.pl\"\n</oninstall>\n");
    plant();
    if (!platform::isWindows())
        writeBytes(sentinel / "perl", "#!/bin/sh\necho ran > \"$(dirname \"$0\")/ran-perl\"\n");
    if (!platform::isWindows())
        fs::permissions(sentinel / "perl", fs::perms::owner_all);
    // The perl script was added after plant() had sealed, so the listing has to be taken again.
    // PATH is left alone here: the planted script can only be found through the working folder.
    seal();
    ScopedEnvironment noPerl("TESSALY_PERL", nullptr);
    ToolResult a = run({"activate", "test/perl"});
    if (platform::isWindows() || std::system("perl -e 1 > /dev/null 2>&1") != 0)
        return; // no interpreter here: what counts is that the planted one did not run
    EXPECT_EXIT_CODE(a, 0);
    EXPECT_TRUE(Holds(readBytes(apps("test/perl/logs/p.log")), "perl ran"));
}

TEST_F(AcceptanceTest, AVerbatimLogPathReceivesTheOutput) {
    if (!platform::isWindows())
        GTEST_SKIP() << "\\\\?\\ paths are Windows paths";
    // Windows takes a path with this prefix as it stands and does not turn slashes into
    // backslashes, so the rest must already be in native form, which nativeText provides.
    std::string log = "\\\\?\\" + nativeText(apps("test/verbatim/logs/v.log"));
    addPackage("test/verbatim",
               "<oninstall>\nstdout " + log + "\ncommand echo verbatim\n</oninstall>\n");
    EXPECT_EXIT_CODE(run({"activate", "test/verbatim"}), 0);
    EXPECT_TRUE(Holds(readBytes(apps("test/verbatim/logs/v.log")), "verbatim"));
}

// ---- POSIX deployment: native paths, the host's own entries, exact markers ----

TEST_F(AcceptanceTest, WhatLeavesForOtherProgramsIsInTheHostsForm) {
    addPackage("test/os", "<web os=win32>\nwinonly $(package)/w\n</web>\n"
                          "<web>\nall $(package)/a\n</web>\n");
    EXPECT_EXIT_CODE(run({"activate", "test/os"}), 0);
    std::string text = alias();
    EXPECT_TRUE(Holds(text, aliasLine("all", apps("test/os/a"))));
    // Compares two truth values, so the case checks both directions: the entry must be there on
    // Windows and must be absent elsewhere.
    EXPECT_EQ(Holds(text, "winonly"), platform::isWindows()) << text;
    for (const std::string& line : AliasAccessLines())
        EXPECT_TRUE(Holds(text, line));
    ToolResult info = run({"info", "test/os"});
    EXPECT_TRUE(HasLine(info.outLines(), "path\t" + nativeText(apps("test/os"))));
    // The library's own form stays at hand.
    std::string own = platform::isWindows() ? nativeText(apps("test/os"))
                                            : Backslashed(apps("test/os").u8string());
    ToolResult library = run({"--library-paths", "info", "test/os"});
    EXPECT_TRUE(HasLine(library.outLines(), "path\t" + own));
}

TEST_F(AcceptanceTest, AliasBlocksOfIdsThatDifferInCaseStayApart) {
    // Where case is ignored, both ids name the same folder and the second addPackage would
    // overwrite the first.
    if (platform::fileNamesIgnoreCase())
        GTEST_SKIP() << "one folder on this host's file system";
    addPackage("acme/tool", "<web>\nlower $(package)/a\n</web>\n");
    addPackage("ACME/TOOL", "<web>\nupper $(package)/a\n</web>\n");
    EXPECT_EXIT_CODE(run({"activate", "acme/tool"}), 0);
    EXPECT_EXIT_CODE(run({"activate", "ACME/TOOL"}), 0);
    EXPECT_TRUE(Holds(alias(), "#BEGIN:acme/tool"));
    EXPECT_TRUE(Holds(alias(), "#BEGIN:ACME/TOOL"));
    EXPECT_EXIT_CODE(run({"uninstall", "ACME/TOOL"}), 0);
    // A block search that ignored case could remove the wrong block or both. The lower-case alias
    // must survive the uninstall of the upper-case package.
    EXPECT_TRUE(Holds(alias(), "Alias /lower"));
    EXPECT_FALSE(Holds(alias(), "Alias /upper"));
}

} // namespace
} // namespace test
} // namespace tessaly
