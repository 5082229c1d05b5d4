// The manual pages keep up with the programs: every option a program's
// --help names is described in its page, and so is every key tolvo-play
// reads.

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

// The options ("--name") a text names.
std::set<std::string> Options(const std::string& text)
{
    std::set<std::string> options;
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    return options;
}

// A page's source with groff's escaped dashes as plain ones.
std::string PageText(const std::string& page)
{
    std::string text = tolvo::test::ReadAll(std::string(TOLVO_SOURCE_DIR) + "/man/" + page + ".1.in");
    for (size_t at = 0; (at = text.find("\\-", at)) != std::string::npos;)
        text.replace(at, 2, "-");
    return text;
}

TEST(ManualPages, DescribeEveryOptionOfTheirProgram)
{
    for (const std::string program : { "tolvo", "tolvo-play" }) {
        const tolvo::test::CommandOutput help
            = tolvo::test::CaptureCommand("'" + std::string(TOLVO_BIN_DIR) + "/" + program + "' --help 2>&1");
        ASSERT_EQ(help.status, 0) << help.out;
        const std::set<std::string> options = Options(help.out);
        ASSERT_GE(options.size(), 3u) << help.out;
        const std::string page = PageText(program);
        const size_t section = page.find(".SH OPTIONS");
        ASSERT_NE(section, std::string::npos) << program;
        const std::string described = page.substr(section, page.find("\n.SH", section + 1) - section);
        for (const std::string& option : options) // the tag line of an entry
            EXPECT_TRUE(std::regex_search(described, std::regex("\n\\.TP\n\\.B[IR]? ([^\n]* )?" + option + "[ \n]")))
                << program << "(1) does not describe " << option;
    }
}

TEST(ManualPages, NameEveryKeyOfTolvoPlay)
{
    const std::string page = PageText("tolvo-play");
    const size_t keys = page.find(".SH KEYS");
    ASSERT_NE(keys, std::string::npos);
    const std::string section = page.substr(keys, page.find(".SH", keys + 1) - keys);
    for (const char* key : { ".B space\n", ".B q\n", ".BR Left \", \" Right\n", ".BR n \", \" p\n",
             ".BR + \" (or \" = \"), \" -\n", ".B Ctrl-C\n" })
        EXPECT_NE(section.find(key), std::string::npos) << key;
}

} // namespace
