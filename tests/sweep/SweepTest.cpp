// Every allocation, and every file operation, failing in turn inside the library's operations:
// queries, the package walk, required packages, validation, the lifecycle operations and the
// built-in file commands. Each test sweeps one operation both ways and prints its figures.
#include "sweep/Sweep.h"

#include "support/Operations.h"

#include "filecommands/FileCommands.h"
#include "packaging/CPackageIterator.h"

#include <algorithm>
#include <cstdint>
#include <set>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tessaly {
namespace {

using test::U8;
using test::W;
using test::sweep::Fault;
using test::sweep::Steps;

typedef CPackage::NameValue_Tag Record;

std::string describe(const Array<Record>& records) {
    std::string text;
    for (size_t i = 0; i < records.size(); ++i)
        text +=
            U8(records[i].name) + "|" + U8(records[i].value) + "|" + U8(records[i].options) + "\n";
    return text;
}

std::string describe(const Array<BaseString>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += U8(lines[i]) + "\n";
    return text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// A built-in command's argument vector, made before the run so that the run allocates nothing
// of the test's own.
class Arguments {
public:
    void set(const std::vector<std::string>& words) {
        m_storage = words;
        m_argv.clear();
        for (std::string& word : m_storage)
            m_argv.push_back(&word[0]);
        m_argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(m_storage.size()); }
    char** argv() { return m_argv.data(); }

private:
    std::vector<std::string> m_storage;
    std::vector<char*> m_argv;
};

typedef std::map<std::string, std::string> Files;

std::vector<std::string> linesOf(const std::string& text) {
    return text == "<none>" ? std::vector<std::string>() : test::SplitLines(text);
}

const char* const Target = "sweep/pkg";
const char* const Bystander = "sweep/keep";

class Sweep : public test::sweep::SweepServer {
protected:
    ~Sweep() override {
#if defined(__SANITIZE_ADDRESS__)
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks";
#endif
    }

    // A copy that fails half way keeps the copies it made, and its list (list, below apps) names
    // every one of them: what it held before, then one line per file, written before the file
    // is copied (so a named file may be missing). A copy that the list does not name would never
    // be deleted again.
    std::function<bool(const std::string&, const Files&, const Files&)>
    copyListAgrees(const std::string& list, const std::string& destination) const {
        const std::string prefix = libraryPath("apps") + "\\";
        return [=](const std::string& name, const Files& before, const Files& now) {
            auto text = [](const Files& files, const std::string& n) {
                auto it = files.find(n);
                return it == files.end() ? std::string("<none>") : it->second;
            };
            std::vector<std::string> old = linesOf(text(before, list));
            std::vector<std::string> lines = linesOf(text(now, list));
            if (lines.size() < old.size() || !std::equal(old.begin(), old.end(), lines.begin()))
                return false;
            std::set<std::string> named;
            for (size_t i = old.size(); i < lines.size(); ++i) {
                if (lines[i].compare(0, prefix.size(), prefix) != 0)
                    return false;
                // A file is recorded before it is copied: a named file may be missing.
                named.insert(replaced(lines[i].substr(prefix.size()), "\\", "/"));
            }
            for (const auto& f : now)
                if (f.first.compare(0, destination.size() + 1, destination + "/") == 0 &&
                    f.second != "<folder>" && !before.count(f.first) && !named.count(f.first))
                    return false;
            return name == list || named.count(name) ||
                   name.compare(0, destination.size() + 1, destination + "/") == 0;
        };
    }

    void both(Steps& steps) {
        // A query changes no file: its answer is what is compared.
        auto files = [this, &steps] {
            return steps.query ? std::map<std::string, std::string>() : stateFiles();
        };
        test::sweep::Run(steps, Fault::Allocation, files);
        test::sweep::Run(steps, Fault::FileOperation, files);
    }

    // Packages for the queries: an application that requires a library that requires a base,
    // with settings of every shape (line and name values, blocks, macros, dependencies).
    void addQueryPackages(const std::string& vendor) {
        server.addPackage(vendor + "/base", "name Base\nversion 1.0\n"
                                            "perl lib $(package)/perl\n"
                                            "setenv BASE_HOME $(package)\n");
        server.addPackage(vendor + "/lib", "name Lib\nversion 2.0\nrequire " + vendor +
                                               "/base\n"
                                               "perl lib $(package)/lib\n"
                                               "setenv LIB_HOME $(package)\n");
        server.addPackage(vendor + "/app",
                          "name App\nvendor Sweep Labs\nversion 3.0\nrequire " + vendor +
                              "/lib\n"
                              "perl app $(package)/perl\n"
                              "setenv APP_HOME $(package)\nappendenv PATH $(package)/bin\n"
                              "data $(package)/data\n"
                              "<web browsable>\napp $(package)/htdocs\n<xml>\n$(package)/x.xml\n"
                              "</xml>\n</web>\n"
                              "<web os=posix secure=false>\napp-posix $(package)/posix\n</web>\n"
                              "<web os=win32 secure=false>\napp-win $(package)/win\n</web>\n");
        server.makeFolder("apps/" + vendor + "/app/data");
        server.makeFolder("apps/" + vendor + "/app/htdocs");
    }

    // A new set of query packages under a vendor of its own for each run, so that each run
    // evaluates rather than finds the answers in the settings cache.
    void freshVendor(const std::string& prefix, unsigned long run) {
        if (!m_vendor.empty())
            server.remove("apps/" + m_vendor);
        m_vendor = prefix + std::to_string(run) + "n" + std::to_string(++m_serial);
        m_app = W(m_vendor + "/app");
        addQueryPackages(m_vendor);
    }
    // A result with the vendor of the run replaced, comparable between runs.
    std::string anonymous(const std::string& text) const {
        return replaced(text, m_vendor, "V");
    }
    std::string m_vendor;
    BaseString m_app;
    unsigned long m_serial = 0;

    // A query of the application package.
    void query(const char* label, CPackage::PackageKeyword keyword, bool warm) {
        addQueryPackages("q");
        server.setActive("q/app");
        Array<Record> settings;
        Steps steps;
        steps.label = label;
        steps.query = true;
        steps.before = [&](unsigned long) {
            if (warm) {
                CPackage package(TY_WIDE("q/app"));
                package.GetKeywordSettings(keyword, settings, true);
            }
            settings.clear();
        };
        steps.run = [&] {
            settings.clear();
            std::optional<CPackage> package;
            test::sweep::Build(package, TY_WIDE("q/app"));
            package->GetKeywordSettings(keyword, settings, true);
            return true;
        };
        steps.output = [&] { return describe(settings); };
        both(steps);
    }

    // Prepares the package states a lifecycle operation starts from.
    void prepareLifecycle(const std::vector<std::string>& setup) {
        resetApps();
        addEventPackage(Target);
        addEventPackage(Bystander);
        test::run("activate", Bystander);
        for (const std::string& operation : setup)
            test::run(operation, Target);
    }

    void sweepLifecycle(const char* label, const std::vector<std::string>& setup,
                        const std::string& operation) {
        Steps steps;
        steps.label = label;
        steps.inBetween =
            copyListAgrees(std::string(Target) + "/copy.lst", std::string(Target) + "/installed");
        steps.documentedFaults = {
            {"Access", "\\.embedded", "a marker that cannot be looked at reads as absent"},
            {"Access", "\\.active", "a marker that cannot be looked at reads as absent"}};
        steps.before = [&](unsigned long) { prepareLifecycle(setup); };
        const BaseString id = W(Target);
        steps.run = [&] {
            std::optional<CPackage> package;
            test::sweep::Build(package, id.text());
            test::run(operation, *package);
            return true;
        };
        both(steps);
    }

    // Files to copy, below a package folder of their own.
    void prepareCopy() {
        resetApps();
        server.writeFile("apps/c/pkg/files/one.txt", "one");
        server.writeFile("apps/c/pkg/files/two.txt", "two\nlines\n");
        server.writeFile("apps/c/pkg/files/sub/three.txt", "three");
    }
    std::vector<std::string> copyWords() const {
        return {"copyfiles",
                "-sources",
                libraryPath("apps/c/pkg/files/*"),
                "-destdir",
                libraryPath("apps/c/pkg/out"),
                "-recursive",
                "-copylist",
                libraryPath("apps/c/pkg/copy.lst")};
    }
};

TEST_F(Sweep, KeywordQuery) {
    query("keyword query", CPackage::KeywordWeb, false);
}

TEST_F(Sweep, CachedKeywordQuery) {
    query("keyword query, cached", CPackage::KeywordSetenv, true);
}

// A keyword with dependency settings, on a new chain of packages in every run, so that each
// run evaluates and fills the settings cache.
TEST_F(Sweep, KeywordQueryWithDependencies) {
    Array<Record> settings;
    Steps steps;
    steps.label = "keyword query, dependencies";
    steps.query = true;
    steps.before = [&](unsigned long run) {
        freshVendor("d", run);
        for (const char* name : {"/app", "/lib", "/base"})
            server.setActive(m_vendor + name);
        settings.clear();
    };
    steps.run = [&] {
        settings.clear();
        std::optional<CPackage> package;
        test::sweep::Build(package, m_app.text());
        package->GetKeywordSettings(CPackage::KeywordPerl, settings, true);
        return true;
    };
    steps.output = [&] { return anonymous(describe(settings)); };
    both(steps);
}

TEST_F(Sweep, IteratorWalk) {
    addQueryPackages("q");
    addQueryPackages("r");
    server.setActive("q/app");
    server.setEmbedded("r/lib");
    server.makeFolder("apps/q/empty");
    uint64_t hash = 0;
    unsigned count = 0;
    Steps steps;
    steps.label = "iterator walk";
    steps.query = true;
    steps.documentedFaults = {
        {"Access", "\\package.conf", "a folder without a readable package.conf is no package"}};
    steps.before = [&](unsigned long) {};
    steps.run = [&] {
        hash = 1469598103934665603ull;
        count = 0;
        std::optional<CPackageIterator> iterator;
        test::sweep::Build(iterator, packageutils::AllPackages);
        std::optional<CPackage> package;
        test::sweep::Build(package);
        while (iterator->GetNextPackage(*package)) {
            ++count;
            for (const WideChar* c = package->GetPackageId(); *c; ++c)
                hash = (hash ^ static_cast<uint64_t>(*c)) * 1099511628211ull;
        }
        return true;
    };
    steps.output = [&] { return std::to_string(count) + " " + std::to_string(hash); };
    both(steps);
}

TEST_F(Sweep, RequiredPackages) {
    Array<BaseString> packages;
    Steps steps;
    steps.label = "required packages";
    steps.query = true;
    steps.before = [&](unsigned long run) {
        freshVendor("r", run);
        packages.clear();
    };
    steps.run = [&] {
        packages.clear();
        std::optional<CPackage> package;
        test::sweep::Build(package, m_app.text());
        package->GetRequiredPackages(packages, true);
        return true;
    };
    steps.output = [&] { return anonymous(describe(packages)); };
    both(steps);
}

// A configuration with problems of several kinds, so that the messages are built too.
TEST_F(Sweep, Validation) {
    Array<BaseString> messages;
    bool valid = true;
    BaseString bad;
    Steps steps;
    steps.label = "validation";
    steps.query = true;
    steps.before = [&](unsigned long run) {
        freshVendor("v", run);
        server.addPackage(m_vendor + "/bad", "name Bad\nrequire " + m_vendor + "/app\nrequire " +
                                                 m_vendor +
                                                 "/missing\n"
                                                 "data $(package)/nodata\n"
                                                 "<web>\nbad $(package)/nohtdocs\n</web>\n"
                                                 "<helpdoc>\ntitle Help\nlocation "
                                                 "$(package)/none.html\n</helpdoc>\n");
        bad = W(m_vendor + "/bad");
        messages.clear();
    };
    steps.run = [&] {
        messages.clear();
        std::optional<CPackage> package;
        test::sweep::Build(package, bad.text());
        valid = package->IsPackageConfigValid(messages);
        return true;
    };
    steps.output = [&] {
        return anonymous(std::string(valid ? "valid\n" : "invalid\n") + describe(messages));
    };
    both(steps);
}

TEST_F(Sweep, Activate) {
    sweepLifecycle("activate", {}, "activate");
}

TEST_F(Sweep, Embed) {
    sweepLifecycle("embed", {}, "embed");
}

TEST_F(Sweep, UninstallActive) {
    sweepLifecycle("uninstall", {"activate"}, "uninstall");
}

TEST_F(Sweep, ActivateEmbedded) {
    sweepLifecycle("activate an embedded package", {"embed"}, "activate");
}

TEST_F(Sweep, CopyFiles) {
    Arguments arguments;
    Steps steps;
    steps.label = "copyfiles";
    steps.command = true;
    steps.inBetween = copyListAgrees("c/pkg/copy.lst", "c/pkg/out");
    steps.before = [&](unsigned long) {
        prepareCopy();
        arguments.set(copyWords());
    };
    steps.run = [&] { return copyfiles(arguments.argc(), arguments.argv()); };
    both(steps);
}

TEST_F(Sweep, DeleteFiles) {
    Arguments arguments;
    Steps steps;
    steps.label = "deletefiles";
    steps.command = true;
    steps.before = [&](unsigned long) {
        prepareCopy();
        arguments.set(copyWords());
        ASSERT_TRUE(copyfiles(arguments.argc(), arguments.argv()));
        arguments.set({"deletefiles", "-filelist", libraryPath("apps/c/pkg/copy.lst")});
    };
    steps.run = [&] { return deletefiles(arguments.argc(), arguments.argv()); };
    both(steps);
}

} // namespace
} // namespace tessaly
