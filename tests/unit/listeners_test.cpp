// What the check says about a local address that something already listens on, and when it
// offers to end what listens there. Built and run both under Wine and on the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/listeners.h"

namespace {

// Hand-built facts about a listener go into judgeAddress, and the status, verdict text, advice and
// offer to end old clients that come back are compared with a table. The helpers below build those
// facts by wrapping one another, each taking and returning a copy, so rows share no state. The
// later tests cover the pieces around that judgement: the overall result line, the question asked
// before ending clients, which clients serve an address, path comparison and time text. None of
// them opens a socket or starts a process.
const char address[] = "127.0.0.1:29000";
// Verdicts that blame the hostname must quote it, so the table rows spell this same text out in
// their expected fragments. Change both together.
const char hostname[] = "game.pw.korvane.example";
// This is matched as the start of the advice, so judgeAddress may add words after it. The
// result-line test below spells out the full sentence and is stricter.
const char endTodo[] =
    "end the old tunnel clients (the button below) and press \"Play Game\" again";

// Builds the facts each row starts from. The program and both times stay unset, so a row that uses
// this alone also tests the wording for an unknown start time. The fixed 5 seconds is where "held
// for 5 s" in the expected verdicts comes from.
listenerFacts facts(listenerKind kind, bool ownerKnown, throughResult through,
                    ownClientResult own) {
    listenerFacts seen;
    seen.address = address;
    seen.hostname = hostname;
    seen.kind = kind;
    seen.ownerKnown = ownerKnown;
    seen.through = through;
    seen.own = own;
    seen.holdSeconds = 5;
    return seen;
}

// The flag is set by hand beside the two time texts, because judgeAddress is given the comparison
// as a fact. A row that sets only the texts would not get the "before tunnel.env was last changed"
// wording.
listenerFacts startedBeforeChange(listenerFacts seen) {
    seen.startedAt = "2026-12-30 21:14:03";
    seen.envChangedAt = "2026-12-31 09:02:45";
    seen.startedBeforeEnvChange = true;
    return seen;
}

// Here startedBeforeEnvChange is left untouched although both times are filled in. The verdict may
// then give the start time but must not say that it lies before the change of tunnel.env.
listenerFacts startedAfterChange(listenerFacts seen) {
    seen.startedAt = "2026-12-31 10:00:00";
    seen.envChangedAt = "2026-12-31 09:02:45";
    return seen;
}

// Fills in the program file that the verdict names. It is also used with ownerKnown false, for a
// client recognised by its command line rather than as the owner of the port, so a program name
// does not imply a known owner.
listenerFacts ownedBy(listenerFacts seen, const std::string& program) {
    seen.program = program;
    return seen;
}

} // namespace

// The outcome depends on three facts together. A tunnel client that fails the game's connection is
// a failure only when the check's own client reached the service; if that one failed too or was
// not tried, the row is a warning. A program that is no tunnel client gives a warning however its
// connection went. In this table the offer to end clients goes with the failing rows and no
// others.
TEST(AddressVerdict, WhoListensAndHowItsConnectionWentGiveTheLineAndTheButton) {
    using kind = listenerKind;
    using through = throughResult;
    using own = ownClientResult;
    // One row: the facts, then what the judgement must and must not say. The verdict is checked by
    // fragments, so its connecting words may change without touching the table.
    struct testCase {
        const char* name;
        listenerFacts seen;
        checkStatus status;
        std::vector<std::string> verdictParts;
        // Guards against a wrong cause. For example, when the check's own client failed as well,
        // "older token" must not appear, since nothing then points at the running client's token.
        std::vector<std::string> verdictNever;
        // The start of the expected advice. An empty string means that there must be no advice at
        // all, which the loop checks separately.
        std::string todo;
        bool offersEnding;
    };
    const testCase cases[] = {
        {"free",
         facts(kind::none, false, through::notAccepted, own::reached),
         checkStatus::ok,
         {"free; the launcher starts its tunnel client there"},
         {},
         "",
         false},
        {"own folder's client, owner named, held, own client reached",
         startedAfterChange(facts(kind::folderClient, true, through::held, own::reached)),
         checkStatus::ok,
         {"in use by a tunnel client of this folder (started 2026-12-31 10:00:00)",
          "the game's connection through it was held for 5 s: it reaches the game service"},
         {"cannot tell"},
         "",
         false},
        {"own folder's client, no owner named, held, own client reached",
         facts(kind::folderClient, false, through::held, own::reached),
         checkStatus::ok,
         {"the check cannot tell which program listens here, but a tunnel client of this folder "
          "runs for it",
          "it reaches the game service"},
         {},
         "",
         false},
        {"old client, owner named, closed at once, started before tunnel.env changed",
         startedBeforeChange(facts(kind::folderClient, true, through::closedAtOnce, own::reached)),
         checkStatus::fail,
         {"the tunnel client already running here does not reach the game service while one "
          "started with this tunnel.env does (the game's connection through it was closed at "
          "once), so it carries an older token or network",
          "it was started at 2026-12-30 21:14:03, before tunnel.env was last changed at "
          "2026-12-31 09:02:45"},
         {},
         endTodo,
         true},
        {"old client, no owner named, never accepted, started after tunnel.env changed",
         startedAfterChange(facts(kind::folderClient, false, through::notAccepted, own::reached)),
         checkStatus::fail,
         {"the check cannot tell which program listens here; the tunnel client of this folder "
          "running for it does not reach the game service while one started with this "
          "tunnel.env does (it did not accept the game's connection)",
          "it was started at 2026-12-31 10:00:00"},
         {"before tunnel.env"},
         endTodo,
         true},
        {"old client, start time not known",
         facts(kind::folderClient, true, through::closedAtOnce, own::reached),
         checkStatus::fail,
         {"so it carries an older token or network"},
         {"was started at", "before"},
         endTodo,
         true},
        // Where the check's own client failed too, the cause is the hostname's, not the
        // running client's.
        {"folder's client closed, own client did not reach the service either",
         startedBeforeChange(
             facts(kind::folderClient, true, through::closedAtOnce, own::notReached)),
         checkStatus::warn,
         {"the game's connection through it was closed at once",
          "the check's own tunnel client did not reach game.pw.korvane.example either"},
         {"does not reach the game service", "older token"},
         "",
         false},
        {"folder's client held, own client did not reach the service",
         facts(kind::folderClient, true, through::held, own::notReached),
         checkStatus::warn,
         {"did not reach game.pw.korvane.example either"},
         {"it reaches the game service"},
         "",
         false},
        {"folder's client closed, no own client to compare with",
         facts(kind::folderClient, true, through::closedAtOnce, own::notChecked),
         checkStatus::warn,
         {"the check could not try a tunnel client of its own to compare"},
         {"older token"},
         "",
         false},
        // A client of another folder (an older copy of the game) is judged as the folder's own
        // are, and named by its program file.
        {"other folder's client, owner named, closed at once, started before tunnel.env changed",
         startedBeforeChange(
             ownedBy(facts(kind::otherFolderClient, true, through::closedAtOnce, own::reached),
                     "D:\\game-old\\cloudflared.exe")),
         checkStatus::fail,
         {"the tunnel client D:\\game-old\\cloudflared.exe of another folder, running here, does "
          "not reach the game service while one started with this tunnel.env does (the game's "
          "connection through it was closed at once), so it carries an older token or network",
          "it was started at 2026-12-30 21:14:03, before tunnel.env was last changed at "
          "2026-12-31 09:02:45"},
         {"of this folder"},
         endTodo,
         true},
        {"other folder's client, no owner named, found by its command line, never accepted",
         startedAfterChange(
             ownedBy(facts(kind::otherFolderClient, false, through::notAccepted, own::reached),
                     "D:\\game-old\\cloudflared.exe")),
         checkStatus::fail,
         {"the check cannot tell which program listens here; the tunnel client "
          "D:\\game-old\\cloudflared.exe of another folder, running for it, does not reach the "
          "game service",
          "it was started at 2026-12-31 10:00:00"},
         {"before tunnel.env"},
         endTodo,
         true},
        {"other folder's client that reaches the service",
         ownedBy(facts(kind::otherFolderClient, false, through::held, own::reached),
                 "D:\\game-old\\cloudflared.exe"),
         checkStatus::ok,
         {"the tunnel client D:\\game-old\\cloudflared.exe of another folder runs for it (its "
          "command line names 127.0.0.1:29000)",
          "it reaches the game service"},
         {},
         "",
         false},
        {"other folder's client closed, own client did not reach the service either",
         ownedBy(facts(kind::otherFolderClient, true, through::closedAtOnce, own::notReached),
                 "D:\\game-old\\cloudflared.exe"),
         checkStatus::warn,
         {"in use by the tunnel client D:\\game-old\\cloudflared.exe of another folder",
          "did not reach game.pw.korvane.example either"},
         {"older token"},
         "",
         false},
        // Another program is named and left alone, whatever its connection did.
        {"another program, named, held",
         ownedBy(facts(kind::otherProgram, true, through::held, own::reached),
                 "C:\\Tools\\relay.exe"),
         checkStatus::warn,
         {"in use by another program (C:\\Tools\\relay.exe)",
          "the launcher starts no tunnel client there and the game connects to whatever listens",
          "the game's connection through it was held for 5 s"},
         {"tunnel client of this folder runs"},
         "if the game cannot reach its server, close that program (or restart the computer) and "
         "start the game from the launcher",
         false},
        {"another program, closed at once",
         ownedBy(facts(kind::otherProgram, true, through::closedAtOnce, own::reached),
                 "C:\\Tools\\relay.exe"),
         checkStatus::warn,
         {"the game's connection through it was closed at once"},
         {"older token"},
         "if the game cannot reach its server, close that program",
         false},
        {"no owner named and no client of this folder",
         facts(kind::unknown, false, through::closedAtOnce, own::reached),
         checkStatus::warn,
         {"the check cannot tell which program listens here, and no tunnel client runs for it"},
         {"older token"},
         "if the game cannot reach its server, close that program",
         false},
    };
    for (const testCase& c : cases) {
        // Adds the row's name to each failure reported inside this pass of the loop; the
        // expectations below do not print it themselves.
        SCOPED_TRACE(c.name);
        const addressJudgement judged = judgeAddress(c.seen);
        EXPECT_EQ(judged.line.status, c.status);
        EXPECT_EQ(judged.line.subject, address);
        // Each fragment may stand anywhere in the verdict; their order is not checked.
        for (const std::string& part : c.verdictParts) {
            EXPECT_NE(judged.line.verdict.find(part), std::string::npos)
                << "missing \"" << part << "\" in: " << judged.line.verdict;
        }
        for (const std::string& part : c.verdictNever) {
            EXPECT_EQ(judged.line.verdict.find(part), std::string::npos)
                << "\"" << part << "\" in: " << judged.line.verdict;
        }
        EXPECT_EQ(judged.line.todo.rfind(c.todo, 0), 0u) << judged.line.todo;
        EXPECT_EQ(judged.line.todo.empty(), c.todo.empty()) << judged.line.todo;
        // The button depends on this flag, not on the status, so it is checked on its own: a
        // warning with the flag set would offer to end a client not shown to be at fault.
        EXPECT_EQ(judged.oldClient, c.offersEnding);
    }
}

// Passes a judged line on to resultLine, so the two must fit together: the subject and advice from
// judgeAddress become the text of the overall result.
TEST(AddressVerdict, AnOldClientIsTheResultWhenItIsTheFirstFailure) {
    const checkLine old = judgeAddress(facts(listenerKind::folderClient, true,
                                             throughResult::closedAtOnce, ownClientResult::reached))
                              .line;
    // A second failure with advice of its own. As the whole result is compared, any trace of this
    // line in it, or a choice of the last failure instead of the first, fails the test.
    const checkLine laterFailure{checkStatus::fail, hostname, "refused", "download it again"};
    // The fine line in front is skipped, then the first failure gives its subject, a colon, its
    // advice and a closing full stop. The advice itself must therefore end without one.
    EXPECT_EQ(resultLine({{checkStatus::ok, "tunnel.env", "fine", {}}, old, laterFailure}),
              "Result: fix this first: 127.0.0.1:29000: end the old tunnel clients (the button "
              "below) and press \"Play Game\" again.");
}

// The count is of running clients while the list is of distinct program files, so the two can
// differ. In the last row three clients run from two files: the question says 3, and the two
// spellings of the D: path share one line.
TEST(AddressVerdict, TheQuestionNamesHowManyClientsAndEachProgramOnALineOfItsOwn) {
    const std::string here = "C:\\Games\\Korvane PW\\cloudflared.exe";
    const std::string old = "D:\\game-old\\cloudflared.exe";
    struct testCase {
        std::vector<std::string> programs;
        std::string question;
        // Expected in the order of first appearance and in the spelling met first, so the
        // upper-case variant of the old path is not what is shown.
        std::vector<std::string> programLines;
    };
    const testCase cases[] = {
        {{here}, "End the tunnel client that still carries an old token?", {here}},
        {{here, here}, "End 2 tunnel clients that still carry an old token?", {here}},
        {{old, here, "d:\\GAME-OLD\\cloudflared.exe"},
         "End 3 tunnel clients that still carry an old token?",
         {old, here}},
    };
    for (const testCase& c : cases) {
        const std::string text = endOldClientsQuestion(c.programs);
        // The question must be the first line and end with a Windows line break, so extra words
        // before or after it on that line fail.
        EXPECT_EQ(text.rfind(c.question + "\r\n", 0), 0u) << text;
        // Joins the program lines into one block, which must appear unbroken and be followed by an
        // empty line.
        std::string expected;
        for (const std::string& program : c.programLines) {
            expected += "\r\nProgram: " + program;
        }
        EXPECT_NE(text.find(expected + "\r\n\r\n"), std::string::npos) << text;
        // The search for the block would still succeed if a duplicate stood elsewhere in the text,
        // so the label is counted too. Each search starts one character past the last hit, or the
        // loop would find the same one for ever.
        size_t lines = 0;
        for (size_t at = text.find("Program: "); at != std::string::npos;
             at = text.find("Program: ", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, c.programLines.size()) << text;
        EXPECT_NE(text.find("press \"Play Game\" in the launcher"), std::string::npos) << text;
    }
}

// The result holds positions in the list of clients, in list order. A known owner decides alone;
// without one, command lines are the evidence, and a client of this folder with an unreadable line
// is given the benefit of the doubt.
TEST(AddressVerdict, TheClientsServingAnAddressAreTheOwnerAloneWhereTheSystemNamesOne) {
    const std::string address = "127.0.0.1:27800";
    // The program path follows from the folder flag, so the two cannot contradict each other in a
    // row.
    auto client = [](unsigned long pid, bool ofThisFolder, std::string commandLine) {
        runningClientFacts facts;
        facts.pid = pid;
        facts.program =
            ofThisFolder ? "C:\\Games\\RF\\cloudflared.exe" : "D:\\old\\cloudflared.exe";
        facts.ofThisFolder = ofThisFolder;
        facts.commandLine = std::move(commandLine);
        return facts;
    };
    const std::string serves =
        "\"C:\\Games\\RF\\cloudflared.exe\" access tcp --hostname login.example --url " + address;
    // Clients 4, 6 and 7 belong to this folder and have readable lines, so neither the address nor
    // the unread-line rule may pick them. Port 2780 is a prefix of 27800 and 278001 extends it: a
    // plain substring search would wrongly accept client 7.
    const std::vector<runningClientFacts> clients = {
        client(11, true, serves),  // 0: this folder's, names the address
        client(12, true, ""),      // 1: this folder's, line unread
        client(13, false, serves), // 2: another folder's, names it
        client(14, false, ""),     // 3: another folder's, line unread
        client(15, true, "cloudflared.exe --url 127.0.0.1:27801"),             // 4: another address
        client(16, false, "cloudflared.exe --url=" + address + " access tcp"), // 5: '=' form
        client(17, true, "cloudflared.exe --url 127.0.0.1:2780"),              // 6: a prefix of it
        client(18, true, "cloudflared.exe --url 127.0.0.1:278001"),            // 7: it as a prefix
    };
    struct testCase {
        const char* name;
        // A process id, with 0 standing for no owner named.
        unsigned long owner;
        // Positions in the list above, not process ids: owner 13 gives position 2.
        std::vector<size_t> serving;
    };
    const testCase cases[] = {
        // With no owner named: every command line that names the address, and the folder's
        // clients whose line cannot be read; never another folder's unread one.
        {"owner unknown", 0, {0, 1, 2, 5}},
        // An owner named is the one listener, whatever other command lines say.
        {"owner is this folder's client", 11, {0}},
        {"owner is a client of this folder whose line is unread", 12, {1}},
        {"owner is another folder's client", 13, {2}},
        {"owner is another folder's client whose line is unread", 14, {3}},
        {"owner's line names another address", 15, {4}},
        {"owner is a program that is no tunnel client", 99, {}},
    };
    for (const testCase& c : cases) {
        EXPECT_EQ(clientsServing(clients, address, c.owner), c.serving) << c.name;
    }
}

TEST(AddressVerdict, ProgramPathsCompareAsWindowsNamesFiles) {
    struct testCase {
        const char* a;
        const char* b;
        bool same;
    };
    const testCase cases[] = {
        {"C:\\Games\\RF\\cloudflared.exe", "C:\\Games\\RF\\cloudflared.exe", true},
        {"C:\\Games\\RF\\cloudflared.exe", "c:\\games\\rf\\CLOUDFLARED.EXE", true},
        {"\\\\?\\C:\\Games\\RF\\cloudflared.exe", "C:\\Games\\RF\\cloudflared.exe", true},
        {"\\??\\C:\\Games\\RF\\cloudflared.exe", "c:\\games\\rf\\cloudflared.exe", true},
        {"\\\\?\\UNC\\server\\share\\RF\\cloudflared.exe", "\\\\server\\share\\RF\\cloudflared.exe",
         true},
        {"C:\\Games\\RF\\.\\bin\\..\\cloudflared.exe", "C:/Games/RF/cloudflared.exe", true},
        {"C:\\Spiele\\\xC3\x84rger\\cloudflared.exe", "C:\\SPIELE\\\xC3\xA4RGER\\cloudflared.exe",
         true},
        {"C:\\Games\\PW\\cloudflared.exe", "C:\\Games\\RF\\cloudflared.exe", false},
        {"C:\\Games\\RF2\\cloudflared.exe", "C:\\Games\\RF\\cloudflared.exe", false},
        {"C:\\Games\\RF\\cloudflared.exe.old", "C:\\Games\\RF\\cloudflared.exe", false},
        {"D:\\Games\\RF\\cloudflared.exe", "C:\\Games\\RF\\cloudflared.exe", false},
        {"", "C:\\Games\\RF\\cloudflared.exe", false},
    };
    for (const testCase& c : cases) {
        // Compared in both directions, since a normalisation applied to just one argument would
        // pass in one order and fail in the other.
        EXPECT_EQ(sameProgramPath(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(sameProgramPath(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

// The fields run from year to second. The first case needs a zero in front of each field after the
// year; the second has two digits throughout and must gain none.
TEST(AddressVerdict, LocalTimesWithTheirLeadingZeros) {
    EXPECT_EQ(localTimeText({2026, 1, 2, 3, 4, 5}), "2026-01-02 03:04:05");
    EXPECT_EQ(localTimeText({2026, 12, 31, 23, 59, 58}), "2026-12-31 23:59:58");
}
