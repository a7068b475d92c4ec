// The operating-system side of an install: the private temporary folder, the
// installer file, and a real detached start of a program.
#include "signing_support.hpp"

#include "platform/update_launch.hpp"

#include <sys/stat.h>

#include <thread>

namespace varlune::platform {
namespace {

// create_private_folder makes a new folder under `parent`, open only to its owner, with a
// different name on each call. write_new_file creates the file with the given mode, and a parent
// that does not exist is an error.
TEST(UpdateLaunch, CreatesAPrivateFolderAndANewFile) {
    const auto parent = updater::testing::make_temp_folder("varlune-launch-");
    const auto folder = create_private_folder(parent, "varlune-update-");
    ASSERT_TRUE(folder.has_value()) << folder.error();
    struct stat st {};
    ASSERT_EQ(::stat(folder->c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits of st_mode and drops its file-type bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(*create_private_folder(parent, "varlune-update-"), *folder);

    const auto file = *folder / "installer.run";
    const std::string content = "#!/bin/sh\n";
    ASSERT_TRUE(write_new_file(file, content.data(), content.size(), 0700).has_value());
    EXPECT_EQ(updater::testing::read_text(file), content);
    // An existing file is never overwritten.
    EXPECT_FALSE(write_new_file(file, "x", 1, 0700).has_value());
    // The missing parent is never created, so the call must fail instead.
    EXPECT_FALSE(create_private_folder(parent / "missing", "x-").has_value());
    std::filesystem::remove_all(parent);
}

TEST(UpdateLaunch, StartsAProgramThatOutlivesTheCall) {
    const auto folder = updater::testing::make_temp_folder("varlune-launch-");
    const auto script = folder / "installer.run";
    const auto out = folder / "args.txt";
    // The script records its arguments and whether its standard input is a terminal. It writes a
    // ".part" file and then renames it, so the polling loop below never reads a half-written file.
    updater::testing::write_bytes(script,
                                  "#!/bin/sh\n"
                                  "if [ -t 0 ]; then tty=yes; else tty=no; fi\n"
                                  "printf '%s|' \"$@\" \"$tty\" > \"" +
                                      out.string() +
                                      ".part\"\n"
                                      "mv \"" +
                                      out.string() + ".part\" \"" + out.string() + "\"\n");
    ::chmod(script.c_str(), 0700);
    ASSERT_TRUE(start_detached(script, {"--update", "two words"}).has_value());
    // The program runs on its own; give it ample time to write its file.
    for (int i = 0; i < 1000 && !std::filesystem::exists(out); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // "two words" arriving as one field shows that the arguments are passed without splitting. The
    // trailing "no" shows that the started program's standard input is not a terminal.
    EXPECT_EQ(updater::testing::read_text(out), "--update|two words|no|");
    std::filesystem::remove_all(folder);
}

TEST(UpdateLaunch, AProgramThatCannotStartIsAnError) {
    const auto started = start_detached("/nonexistent/installer.run", {});
    ASSERT_FALSE(started.has_value());
    // The error is the system's text for the failed start, not a number.
    EXPECT_EQ(started.error(), "No such file or directory");
}

}  // namespace
}  // namespace varlune::platform
