// The command table read three ways: the parser takes each command by its words, asks for its
// file argument by the table's name for it, and the help lists it and gives its own text.
#include "cli/cli_options.h"
#include "cli/commands.h"
#include "cli/help.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Words(const std::string& name) {
    std::vector<std::string> words;
    std::istringstream in(name);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

const std::vector<std::string> kCard = {"--mac", "02:11:22:33:44:55", "--ip", "127.0.0.9"};

TEST(CommandTable, EveryCommandIsParsedByItsWordsAndAsksForItsFile) {
    for (const CommandSpec& spec : Commands()) {
        SCOPED_TRACE(spec.entry->name);
        std::vector<std::string> args = Words(spec.entry->name);
        args.insert(args.end(), kCard.begin(), kCard.end());
        // settings set needs a value to set, settings restore the serial whose block it writes
        // back; every other option is left out.
        if (spec.entry->command == CliCommand::SettingsSet)
            args.insert(args.end(), {"--set-mask", "255.255.0.0"});
        if (spec.entry->command == CliCommand::SettingsRestore)
            args.insert(args.end(), {"--serial", "VX418-000123-001"});
        CliOptions options;
        std::string error;
        if (spec.entry->fileArgument != nullptr) {
            EXPECT_FALSE(ParseCliOptions(args, options, error));
            EXPECT_EQ(error, std::string("the command needs a file: ") + spec.entry->fileArgument);
            args.push_back("image.bin");
            options = CliOptions();
            error.clear();
        }
        ASSERT_TRUE(ParseCliOptions(args, options, error)) << error;
        EXPECT_EQ(options.command, spec.entry->command);
        EXPECT_EQ(options.commandName, spec.entry->name);
        EXPECT_EQ(options.file, spec.entry->fileArgument != nullptr ? "image.bin" : "");
        EXPECT_EQ(FindCommand(spec.entry->command), &spec);
    }
}

TEST(CommandTable, HelpListsEveryCommandAndGivesEachItsOwn) {
    const std::string program = ProgramHelp();
    for (const CommandSpec& spec : Commands()) {
        SCOPED_TRACE(spec.entry->name);
        std::string label = spec.entry->name;
        if (spec.entry->fileArgument != nullptr)
            label = label + " " + spec.entry->fileArgument;
        EXPECT_NE(program.find("\n  " + label + " "), std::string::npos);
        EXPECT_NE(program.find(std::string(spec.summary) + "\n"), std::string::npos);

        std::vector<std::string> args = Words(spec.entry->name);
        args.push_back("--help");
        CliOptions options;
        std::string error;
        ASSERT_TRUE(ParseCliOptions(args, options, error)) << error;
        const std::string help = HelpText(options);
        EXPECT_EQ(help.rfind(std::string("Usage: vx418ctl ") + spec.entry->name, 0), 0u) << help;
        EXPECT_EQ(help, CommandHelp(spec.entry->command));
    }
}

// Words that name no command, whole or in part, are refused with the parser's own texts.
TEST(CommandTable, WordsThatNameNoCommandAreRefused) {
    struct Row {
        std::vector<std::string> args;
        const char* error;
    };
    const Row rows[] = {
        {{"flash"}, "unknown command \"flash\""},
        {{"settings"}, "\"settings\" needs \"get\" or \"set\""},
        {{"settings", "put"}, "unknown command \"settings put\""},
        {{"settings get"}, "unknown command \"settings get\""}, // two words are two arguments
        {{"get"}, "unknown command \"get\""},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = row.args;
        args.insert(args.end(), kCard.begin(), kCard.end());
        CliOptions options;
        std::string error;
        EXPECT_FALSE(ParseCliOptions(args, options, error)) << row.error;
        EXPECT_EQ(error, row.error);
    }
}

} // namespace

// The audit's and the restore's own options belong to them alone, and each says what it needs.
TEST(CommandTable, AuditAndRestoreOptionsAreRefusedWhereTheyDoNotBelong) {
    struct Row {
        std::vector<std::string> args;
        const char* error; // nullptr: accepted
    };
    const Row rows[] = {
        {{"audit", "--firmware", "fw.bin", "--hardware", "cpld.jbc", "--deep", "--serial",
          "VX418-000123-001"},
         nullptr},
        {{"audit", "--deep"}, "--deep compares the firmware area with the image of --firmware IMAGE"},
        {{"audit", "--set-ip", "127.0.0.10"}, "option --set-ip does not belong to this command"},
        {{"info", "--firmware", "fw.bin"}, "option --firmware does not belong to this command"},
        {{"verify-firmware", "fw.bin", "--deep"}, "option --deep does not belong to this command"},
        {{"settings", "restore", "--serial", "VX418-000123-001", "--at", "2027-01-04T18:30"}, nullptr},
        {{"settings", "restore"},
         "settings restore needs --serial S: the card whose kept settings it writes back"},
        {{"settings", "restore", "--serial", "VX418-000123-001", "--at", "tomorrow"},
         "--at tomorrow is not a time (2027-01-04, 2027-01-04T18:30 or 2027-01-04T18:30:05, UTC)"},
        {{"info", "--at", "2027-01-04"}, "option --at does not belong to this command"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = row.args;
        args.insert(args.end(), kCard.begin(), kCard.end());
        SCOPED_TRACE(args[0] + " " + args[1]);
        CliOptions options;
        std::string error;
        EXPECT_EQ(ParseCliOptions(args, options, error), row.error == nullptr) << error;
        if (row.error != nullptr) {
            EXPECT_EQ(error, row.error);
        }
    }
    // A restore writes one card's block: a cards file is refused.
    CliOptions options;
    std::string error;
    EXPECT_FALSE(ParseCliOptions(
        {"settings", "restore", "--serial", "VX418-000123-001", "--cards", "rack.csv"}, options, error));
    EXPECT_EQ(error, "settings restore writes one card's kept settings: give --mac and --ip, not --cards");
}
