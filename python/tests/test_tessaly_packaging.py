import os
import re
import shutil
import subprocess
import sys
import threading

import pytest

import tessaly_packaging as tp

EXAMPLE_PACKAGES = [
    ("orvane/core", tp.State.ACTIVE, "Orvane/Core"),
    ("orvane/generic", tp.State.ACTIVE, "Orvane/Generic"),
    ("sample/draft", tp.State.NOT_INSTALLED, "Sample Labs/Draft"),
    ("sample/gallery", tp.State.NOT_INSTALLED, "Sample Labs/Gallery"),
    ("sample/reports", tp.State.NOT_INSTALLED, "Sample Labs/Reports"),
]


def child_env():
    """The environment of a child Python that imports the module these tests import."""
    env = dict(os.environ)
    here = os.path.dirname(os.path.dirname(os.path.abspath(tp.__file__)))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [here, env.get("PYTHONPATH")]))
    return env


def defines(header, prefix):
    return {m.group(1): int(m.group(2), 0)
            for m in re.finditer(r"#define %s(\w+)\s+(0x[0-9a-f]+|\d+)u?\b" % prefix, header)}


@pytest.mark.parametrize("enum, prefix", [
    (tp.Keyword, "TY_KEYWORD_"),
    (tp.Validity, "TY_PACKAGE_"),
    (tp.Directory, "TY_DIR_"),
])
def test_enums_hold_the_numbers_of_the_header(header, enum, prefix):
    assert {m.name: m.value for m in enum} == defines(header, prefix)


def test_statuses_hold_the_numbers_of_the_header(header):
    numbers = defines(header, "TY_")
    assert {m.name: m.value for m in tp.Status} == {m.name: numbers[m.name] for m in tp.Status}
    assert tp.Library().status_text(tp.Status.NO_MEMORY) == "out of memory"


def test_selections_and_flags_hold_the_numbers_of_the_header(header):
    selections = {name[:-len("_PACKAGES")]: value
                  for name, value in defines(header, "TY_").items() if name.endswith("_PACKAGES")}
    assert {m.name: m.value for m in tp.Selection} == selections
    assert {m.name: m.value for m in tp.EnvFlag} == defines(header, "TY_ENV_")


def test_version_of_the_loaded_library_is_the_headers(header, server_root):
    version = tp.Library().version()
    numbers = defines(header, "TY_VERSION_")
    assert (version.major, version.minor, version.patch) == (
        numbers["MAJOR"], numbers["MINOR"], numbers["PATCH"])
    assert version.text == "%d.%d.%d" % (version.major, version.minor, version.patch)
    assert version.abi == defines(header, "TY_")["ABI_VERSION"]


def test_lists_the_example_server_with_native_paths(server_root):
    with tp.Server(str(server_root)) as server:
        seen = []
        for package in server.packages():
            with package:
                seen.append((package.id, package.state, package.display_name))
                assert package.path == str(server_root / "apps" / package.id)
                assert "\\" in package.library_path
        assert seen == EXAMPLE_PACKAGES
        assert server.server_version() == "5.2.1"


def test_settings_are_records_with_native_paths_for_path_keywords(server_root):
    with tp.Server(str(server_root)) as server, server.package("sample/gallery") as gallery:
        data = gallery.settings(tp.Keyword.DATA)
        assert data == [
            tp.Setting("data", str(server_root / "apps/sample/gallery/data"), ""),
            tp.Setting("data", str(server_root / "apps/sample/gallery/shared"), ""),
        ]
        raw = gallery.settings(tp.Keyword.DATA, library_paths=True)
        assert [s.value.endswith("\\apps\\sample\\gallery\\data") for s in raw] == [True, False]
        # Not a path keyword: the value as written.
        assert gallery.settings(tp.Keyword.GLOBAL)[0] == tp.Setting("Colour", "teal", "")
        assert gallery.required() == ["orvane/generic", "sample/reports"] or \
            set(gallery.required()) == {"orvane/generic", "sample/reports", "orvane/core"}
        with pytest.raises(AttributeError):
            data[0].value = "changed"  # records are frozen


def test_a_folder_name_that_is_not_utf8_round_trips(server_root):
    folder = os.fsencode(str(server_root / "apps/sample")) + b"/caf\xe9"
    os.mkdir(folder)
    with open(folder + b"/package.conf", "wb") as conf:
        conf.write(b"name Cafe\nvendor Sample Labs\n")
    with tp.Server(str(server_root)) as server:
        ids = []
        for package in server.packages():
            with package:
                ids.append(package.id)
                if package.id.startswith("sample/caf"):
                    assert os.fsencode(package.path) == folder
                    assert package.validity() == tp.Validity.VALID
        assert "sample/caf\udce9" in ids
        # The id goes back to the library as the same bytes.
        with server.package("sample/caf\udce9") as cafe:
            assert cafe.display_name == "Sample Labs/Cafe"


def test_a_missing_root_is_an_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        tp.Server(str(tmp_path / "absent"))
    completed = subprocess.run([sys.executable, "-m", "tessaly_packaging", str(tmp_path)],
                               capture_output=True, text=True, env=child_env())
    assert completed.returncode == 1
    assert "not a server root" in completed.stderr


@pytest.mark.parametrize("action, error, fragment", [
    (lambda s: s.package(""), tp.PackagingError, ""),
    (lambda s: s.set_directory(2, "/x"), tp.InvalidArgument, "not a directory type: 2"),
    (lambda s: s.package("orvane/core").activate(), tp.PackagingError, "already active"),
])
def test_failures_raise_with_the_last_error_lines(server_root, action, error, fragment):
    with tp.Server(str(server_root)) as server:
        with pytest.raises(error) as raised:
            action(server)
        assert raised.value.lines, "the library's message lines"
        assert all("\n" not in line and "\r" not in line for line in raised.value.lines)
        assert any(fragment in line for line in raised.value.lines)
        assert isinstance(raised.value.status, tp.Status)


def test_a_closed_package_is_refused(server_root):
    with tp.Server(str(server_root)) as server:
        package = server.package("orvane/core")
        handle = package.handle
        package.close()
        package.close()  # closing twice does nothing
        with pytest.raises(ValueError):
            package.id
        # The library itself refuses the stale handle instead of using it.
        with pytest.raises(tp.InvalidArgument) as raised:
            server.call("ty_package_close", handle)
        assert "not a live ty_package" in raised.value.lines[0]


def test_a_reading_scope_reports_one_moment(server_root):
    with tp.Server(str(server_root)) as server, server.package("sample/gallery") as gallery:
        whole = gallery.validate()
        data = server_root / "apps/sample/gallery/data"
        shutil.rmtree(data)
        missing = gallery.validate()
        assert len(missing) == len(whole) + 1
        with server.reading_scope() as scope:
            assert gallery.validate() == missing
            data.mkdir()
            assert gallery.validate() == missing  # the scope's moment
            with pytest.raises(ValueError):
                scope.__enter__()
        assert gallery.validate() == whole
        # Ended on another thread, a scope is refused and stays open.
        refused = []
        with server.reading_scope() as scope:
            assert gallery.validate() == whole
            shutil.rmtree(data)

            def close_elsewhere():
                try:
                    scope.__exit__(None, None, None)
                except tp.InvalidArgument as error:
                    refused.append(error.lines[0])

            worker = threading.Thread(target=close_elsewhere)
            worker.start()
            worker.join()
            assert gallery.validate() == whole  # still the scope's moment
        assert refused and "belongs to the thread that opened it" in refused[0]
        assert gallery.validate() == missing


def test_lifecycle_and_data_lookup(server_root):
    with tp.Server(str(server_root)) as server:
        with server.package("sample/gallery") as gallery:
            assert gallery.installed_at == 0
            gallery.activate()
            assert gallery.state == tp.State.ACTIVE and gallery.installed_at > 0
            found = server.find_data("images/index.txt")
            assert found == str(server_root / "apps/sample/gallery/data/images/index.txt")
            assert gallery.find_data("no/such/file") is None
            gallery.uninstall()
            assert gallery.state == tp.State.NOT_INSTALLED


def test_warnings_reach_the_callback(server_root):
    warnings = []
    with tp.Server(str(server_root)) as server, server.package("sample/gallery") as gallery:
        server.set_warning_callback(warnings.append)
        with pytest.raises(tp.PackagingError) as raised:
            gallery.settings(tp.Keyword.DATA, require_installed=True)
        assert raised.value.lines[0].startswith("The package is not installed.")
    assert warnings == ["Get setting 14 for inactive package: sample/gallery"]


def test_examples_python_lists_with_native_paths(server_root):
    script = os.path.join(os.path.dirname(__file__), "../../examples/python/list_packages.py")
    completed = subprocess.run([sys.executable, script, "--root", str(server_root)],
                               capture_output=True, text=True, env=child_env(), check=True)
    lines = completed.stdout.splitlines()
    assert [l for l in lines if not l.startswith("  ")] == [
        "%s (%s): %s" % (i, {tp.State.ACTIVE: "active"}.get(s, "not installed"), d)
        for i, s, d in EXAMPLE_PACKAGES]
    assert "  data\tdata\t%s\t" % (server_root / "apps/sample/gallery/shared") in lines
