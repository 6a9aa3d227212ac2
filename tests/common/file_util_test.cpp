// The system's side of files on both systems: names in UTF-8 (Chinese ones too, whatever
// Windows' code page), what a read says for each kind of path, a replacement that is whole or not
// there at all, and the folder the program keeps its settings in.
#include "common/file_util.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/program_directory.h"
#include "support/test_files.h"

namespace ov {
namespace {

#ifdef _WIN32
constexpr const char* kDevice = "NUL";
constexpr const char* kThisProgram = "common_tests.exe";
#else
constexpr const char* kDevice = "/dev/null";
constexpr const char* kThisProgram = "common_tests";
#endif

TEST(FileUtil, EachKindOfPathReadsAsItShould) {
    test::TempDir dir;
    const std::string folder = dir.File("固件");
    ASSERT_TRUE(MakeFolders(folder + "/子目录"));
    test::WriteFile(folder + "/测试.bin", "abc");
    EXPECT_EQ(FolderEntries(folder)->size(), 2u);
    EXPECT_EQ(test::FolderNames(folder), (std::vector<std::string>{"子目录", "测试.bin"}));
    struct Row {
        std::string path;
        int error;
    };
    for (const Row& row : std::vector<Row>{{folder + "/测试.bin", 0},
                                           {folder + "/缺少.bin", ENOENT},
                                           {folder + "/缺少/x.bin", ENOENT},
                                           {folder + "/子目录", EISDIR},
                                           {kDevice, EINVAL}}) {
        SCOPED_TRACE(row.path);
        std::string text;
        FileAttributes attributes{.writable = false};
        EXPECT_EQ(ReadWholeFile(row.path, text, &attributes), row.error);
        EXPECT_EQ(text, row.error == 0 ? "abc" : "");
        EXPECT_EQ(IsRegularFile(row.path), row.error == 0);
        EXPECT_EQ(attributes.writable, row.error == 0);
    }
    std::FILE* file = OpenFile(folder + "/测试.bin", "rb");
    ASSERT_NE(file, nullptr);
    char bytes[4] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof(bytes), file), 3u);
    std::fclose(file);
}

TEST(FileUtil, AReplacementIsWholeOrNotThere) {
    test::TempDir dir;
    const std::string target = dir.File("设置.ini");
    test::WriteFile(target, "old");
    {
        AtomicFileWriter writer(target);
        ASSERT_TRUE(writer.Write("new", 3));
        EXPECT_EQ(test::ReadText(target), "old");
        EXPECT_EQ(test::FolderNames(dir.Path()).size(), 2u);  // the new file beside the old
        ASSERT_TRUE(writer.Commit());
    }
    EXPECT_EQ(test::ReadText(target), "new");
    {
        AtomicFileWriter abandoned(target);
        ASSERT_TRUE(abandoned.Write("half", 4));
    }
    EXPECT_EQ(test::ReadText(target), "new");
    EXPECT_EQ(test::FolderNames(dir.Path()), std::vector<std::string>{"设置.ini"});
}

TEST(ProgramDirectory, TheHomeVariableElseTheProgramsOwnFolder) {
    test::TempDir dir;
    test::SetEnv("OV58XX_LOADER_HOME", dir.File("家/ov"));
    EXPECT_EQ(ProgramDirectory(), dir.File("家/ov"));
    EXPECT_TRUE(IsFolder(dir.File("家/ov")));
    test::UnsetEnv("OV58XX_LOADER_HOME");
    // The tests' folder is writable: the settings live beside the program.
    EXPECT_TRUE(IsRegularFile(ProgramDirectory() + PathSeparator() + kThisProgram));
}

}  // namespace
}  // namespace ov
