// tavimor-sim: serves one simulated radio module on a pseudo-terminal until SIGINT or SIGTERM.
// Prints the device path (/dev/pts/N) on its own line, then waits.

#include "sim_module.h"

#include <QString>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

using namespace tavimor;

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: tavimor-sim [--baud BPS] [--format CODE] [--latency SECONDS] [--no-rssi] [--hz]\n"
                 "                   [--no-read-record] [--no-query-block] [--silent-wrong-rate]\n"
                 "                   [--reject-mhz-write] [--echo] [--bursty] [--late-ok]\n"
                 "  --bursty: replies reach the host in bursts 30 ms apart, as through a USB adapter\n"
                 "  --late-ok: every reply is followed by an \"OK\" line 30 ms later\n");
}

} // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    std::fprintf(stderr, "tavimor-sim needs pseudo-terminals (POSIX)\n");
    return 2;
#else
    int baud = 9600;
    std::optional<int> format;
    sim::Behaviour b;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        // False for the last argument, so a value option given last, such as a trailing "--baud",
        // matches no branch and ends in the usage text with exit code 2.
        const bool has_value = i + 1 < argc;
        if (!std::strcmp(a, "--baud") && has_value) {
            baud = std::atoi(argv[++i]);
        } else if (!std::strcmp(a, "--format") && has_value) {
            format = std::atoi(argv[++i]);
        } else if (!std::strcmp(a, "--latency") && has_value) {
            b.reply_latency = std::atof(argv[++i]);
        } else if (!std::strcmp(a, "--no-rssi")) {
            b.read_with_rssi = false;
        } else if (!std::strcmp(a, "--hz")) {
            b.freq_in_hz = true;
        } else if (!std::strcmp(a, "--no-read-record")) {
            b.no_read_record = true;
        } else if (!std::strcmp(a, "--no-query-block")) {
            // Both flags are needed: the block is the fallback for a missing record, so only with
            // both gone is a host left with single queries.
            b.no_read_record = b.no_query_block = true;
        } else if (!std::strcmp(a, "--silent-wrong-rate")) {
            b.garbage_at_wrong_rate = false;
        } else if (!std::strcmp(a, "--reject-mhz-write")) {
            b.reject_mhz_write = true;
        } else if (!std::strcmp(a, "--echo")) {
            b.echo = true;
        } else if (!std::strcmp(a, "--bursty")) {
            b.burst_gap = 0.03;
        } else if (!std::strcmp(a, "--late-ok")) {
            // Only the text is set here; the 30 ms come from the default `late_gap` of 0.03.
            b.late_line = "OK\r\n";
        } else {
            usage();
            return 2;
        }
    }
    // Tested after the loop, so with a repeated --baud the last one counts.
    if (!baud_code(baud)) {
        std::fprintf(stderr, "tavimor-sim: %d is not a module rate\n", baud);
        return 2;
    }

    // Block the stop signals before the serving thread starts, so that only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // A new thread inherits this mask. Unblocked, either signal would by default end the process
    // before host.stop() runs.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    ModuleParams params = DEFAULTS();
    if (format)
        params.uamf = *format;
    sim::SimModule module(params, baud);
    // Must come before PtyHost is built, because its constructor starts the thread that reads
    // these settings.
    module.behaviour() = b;
    sim::PtyHost host(module);
    std::printf("%s\n", host.device_path().toLocal8Bit().constData());
    // Into a pipe stdout is fully buffered, so without the flush a parent process would wait for
    // the path while this one sits in sigwait.
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop_signals, &sig);
    // Joins the serving thread and closes both pty ends while `module` still exists; the
    // destructor's second stop() then finds nothing left to do.
    host.stop();
    return 0;
#endif
}
