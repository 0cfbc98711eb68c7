// krb264-simradio: the simulated radio as a command, so a person can run krb264 against it. It
// links its pseudo-terminal into the device folder as comN and serves write after write until
// stopped with Ctrl-C or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "sim_radio.h"

namespace {

using krb::sim::SimRadio;
using krb::sim::SimRadioFaults;

// Printed to standard output for --help, and after every error message from Fail to standard
// error.
const char* const Usage = R"(usage: krb264-simradio [options]
Creates a simulated radio on a pseudo-terminal, links it as comN in the device folder and answers
the write exchange until stopped (Ctrl-C). After each completed write it prints the sum and waits
for the next write.

  --devices DIR           device folder (default $KRB264_DEVICES, else
                          $XDG_CONFIG_HOME/krb264/dosdevices, else ~/.config/krb264/dosdevices)
  --port N                link as comN (default 1)
  --line-time             each byte takes 10 bits at the set rate, both ways
  --verbose               print every command, frame and reply
faults:
  --silent                never answer
  --sync-rates R[,R...]   rates at which sync gets through (default 9600,4800,2400)
  --sync-after N          ignore the first N sync bytes
  --sync-answer HH        answer sync bytes with HH instead of 00
  --boot-answer HH        answer the boot check with HH instead of E6
  --prog-unit HH          byte 3 of the programming unit reply (default 80)
  --second-inquiry HH     byte 2 of the second inquiry reply (default 00)
  --refuse CC[:EE]        refuse command byte CC with error code EE (default 11);
                          for 4F (status) EE is reported in the status reply
  --refuse-without-code   refusals send the refusal byte only
  --no-answer CC          leave command byte CC unanswered (4B: the sum check)
  --refuse-block N[:EE]   refuse the frame of block N with error code EE (default 11)
  --no-answer-block N     leave the frame of block N unanswered
  --refuse-end-frame      refuse the end frame (error code of --refuse, default 11)
  --no-answer-end-frame   leave the end frame unanswered
  --stray CC[:HH...]      send stray bytes HH (default 5A) before the reply to command CC
  --close-after-block N   block N acknowledged, close the line as the next frame
                          begins, then exit
  --prog-state-delay MS   wait MS milliseconds before answering the programming state
)";

// Every command-line mistake ends here with status 2. main returns 1 only when linking fails and 0
// after a normal stop.
[[noreturn]] void Fail(const std::string& text) {
    std::cerr << "krb264-simradio: " << text << "\n" << Usage;
    std::exit(2);
}

// The whole text must parse: empty text, anything after the digits, or a negative value fails. For
// example, "12x" leaves end at 'x'. In base 16, strtol also accepts a 0x prefix, so "0x4F" and
// "4F" both give 79.
long Number(const std::string& text, int base, const std::string& option) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, base);
    if (text.empty() || *end != '\0' || v < 0) Fail("bad value '" + text + "' for " + option);
    return v;
}

// Hexadecimal byte: "4F" gives 79, and "100" gives 256, which fails here although Number accepted
// it.
std::uint8_t Byte(const std::string& text, const std::string& option) {
    long v = Number(text, 16, option);
    if (v > 0xFF) Fail("bad byte '" + text + "' for " + option);
    return static_cast<std::uint8_t>(v);
}

// "A:B" -> A and B; B stays as given when there is no colon.
std::pair<std::string, std::string> Split(const std::string& text, const std::string& fallback) {
    // Only the first colon splits. "4B:5A:A5" gives "4B" and "5A:A5", which --stray then splits
    // again on ':'.
    auto colon = text.find(':');
    if (colon == std::string::npos) return {text, fallback};
    return {text.substr(0, colon), text.substr(colon + 1)};
}

// An environment variable that is set but empty counts as unset. Without HOME the folder is
// relative to the current folder: ./.config/krb264/dosdevices.
std::string DefaultDevices() {
    if (const char* d = std::getenv("KRB264_DEVICES"); d && *d) return d;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/krb264/dosdevices";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.config/krb264/dosdevices";
}

}  // namespace

// Options fill the fault settings first. Stop signals are then blocked, the link is made, the
// callbacks are set, and the radio starts. The loop ends on a signal or when the radio reports the
// line closed.
int main(int argc, char** argv) {
    SimRadioFaults faults;
    faults.restartOnResync = true;  // a person retries or writes again without restarting us
    std::string devices = DefaultDevices();
    long port = 1;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        // Takes the option's value and advances i, so the loop does not read the value again as an
        // option. It fails when the option is the last argument.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail("missing value for " + opt);
            return argv[++i];
        };
        if (opt == "--help" || opt == "-h") {
            std::cout << Usage;
            return 0;
        } else if (opt == "--devices") {
            devices = value();
        } else if (opt == "--port") {
            port = Number(value(), 10, opt);
            // Number already rejects negatives; this also rejects 0, so the name is com1 or
            // higher.
            if (port < 1) Fail("--port must be 1 or more");
        } else if (opt == "--line-time") {
            faults.lineTime = true;
        } else if (opt == "--verbose") {
            verbose = true;
        } else if (opt == "--silent") {
            faults.silent = true;
        } else if (opt == "--sync-rates") {
            faults.syncRates.clear();
            std::stringstream list(value());
            for (std::string r; std::getline(list, r, ',');)
                faults.syncRates.push_back(static_cast<int>(Number(r, 10, opt)));
        } else if (opt == "--sync-after") {
            faults.syncAfter = static_cast<int>(Number(value(), 10, opt));
        } else if (opt == "--sync-answer") {
            faults.syncAnswer = Byte(value(), opt);
        } else if (opt == "--boot-answer") {
            faults.bootAnswer = Byte(value(), opt);
        } else if (opt == "--prog-unit") {
            faults.progUnitByte3 = Byte(value(), opt);
        } else if (opt == "--second-inquiry") {
            faults.secondInquiryByte2 = Byte(value(), opt);
        } else if (opt == "--refuse") {
            // --refuse and --refuse-block set the same refuseCode, so the later option's code
            // wins. With "--refuse 4F:22 --refuse-block 3", the block's default "11" replaces 22.
            auto [cmd, code] = Split(value(), "11");
            faults.refuseCommand = Byte(cmd, opt);
            faults.refuseCode = Byte(code, opt);
        } else if (opt == "--refuse-without-code") {
            faults.refuseWithoutCode = true;
        } else if (opt == "--no-answer") {
            faults.silentCommand = Byte(value(), opt);
        } else if (opt == "--refuse-block") {
            auto [block, code] = Split(value(), "11");
            faults.refuseBlock = static_cast<int>(Number(block, 10, opt));
            faults.refuseCode = Byte(code, opt);
        } else if (opt == "--no-answer-block") {
            faults.silentBlock = static_cast<int>(Number(value(), 10, opt));
        } else if (opt == "--refuse-end-frame") {
            faults.refuseEndFrame = true;
        } else if (opt == "--no-answer-end-frame") {
            faults.silentEndFrame = true;
        } else if (opt == "--stray") {
            // Clearing first means a repeated --stray replaces the byte list. "4B" alone sends one
            // 5A before the reply to 4B.
            auto [cmd, bytes] = Split(value(), "5A");
            faults.strayBefore = Byte(cmd, opt);
            faults.strayBytes.clear();
            std::stringstream list(bytes);
            for (std::string b; std::getline(list, b, ':');) faults.strayBytes.push_back(Byte(b, opt));
        } else if (opt == "--close-after-block") {
            faults.closeAfterBlock = static_cast<int>(Number(value(), 10, opt));
        } else if (opt == "--prog-state-delay") {
            // Number accepts any non-negative count, so 0 is allowed.
            faults.progStateDelay = std::chrono::milliseconds(Number(value(), 10, opt));
        } else {
            Fail("unknown option " + opt);
        }
    }

    // Signals are taken by sigwait below; blocked before the radio's thread starts so it inherits that.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The signals stay blocked, so Ctrl-C does not end the process at once. sigtimedwait picks the
    // signal up, and Stop below still runs.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Checked before LinkAs, so that the note below tells whether this run created the folder.
    const bool folderExisted = std::filesystem::exists(devices);
    SimRadio radio(faults);
    const std::string name = "com" + std::to_string(port);
    if (!radio.LinkAs(devices, name)) {
        std::perror(("krb264-simradio: cannot link " + devices + "/" + name).c_str());
        return 1;
    }
    // Set before Start, as is the log callback. The block count comes from Report at the moment of
    // the callback. The flush makes each line appear at once even when output goes to a pipe.
    radio.OnWriteComplete([&radio](std::uint32_t sum) {
        std::printf("write complete: %d blocks, radio sum %08X; ready for the next write\n",
                    radio.Report().blocksProgrammed, sum);
        std::fflush(stdout);
    });
    // Problems (what the program sent wrong) are always shown, as they happen.
    radio.OnLog([verbose](const std::string& line) {
        // rfind with position 0 is a prefix test, so only lines starting with PROBLEM pass without
        // --verbose.
        if (!verbose && line.rfind("PROBLEM", 0) != 0) return;
        std::printf("  %s\n", line.c_str());
        std::fflush(stdout);
    });
    std::printf("simulated radio on %s, linked as %s\n", radio.SlavePath().c_str(), radio.LinkPath().c_str());
    if (!folderExisted)
        std::printf(
            "note: created %s; while it exists, krb264 sees only the ports linked in it "
            "(removed at the stop if nothing else is in it)\n",
            devices.c_str());
    std::fflush(stdout);
    // From here the radio answers the program; main only waits.
    radio.Start();

    for (;;) {
        // sigtimedwait returns the signal number on SIGINT or SIGTERM and -1 when the 200 ms slice
        // runs out. A closed line is therefore noticed within about 200 ms.
        timespec slice{0, 200 * 1000 * 1000};
        if (sigtimedwait(&stopSignals, nullptr, &slice) > 0) break;
        // Closed follows from --close-after-block, so the message reports the block number that
        // option gave.
        if (radio.Report().phase == krb::sim::Phase::Closed) {
            std::printf("line closed after block %d as asked; exiting\n", faults.closeAfterBlock);
            break;
        }
    }
    // The report is taken before Stop, so the printed count is that of the run just ended.
    const auto report = radio.Report();
    radio.Stop();
    std::printf("stopped after %d completed write(s); link %s/%s removed\n", report.completedWrites,
                devices.c_str(), name.c_str());
    // Lists each folder Stop removed.
    for (const std::string& folder : radio.RemovedFolders())
        std::printf("removed %s: created at the start, nothing else was in it\n", folder.c_str());
    return 0;
}
