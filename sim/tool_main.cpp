// tavimor-sim: serves one simulated radio module on a pseudo-terminal until SIGINT or SIGTERM.
// Prints the device path (/dev/pts/N) on its own line, then waits.

#include "clock.h"
#include "parse.h"
#include "sim_air.h"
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
                 "                   [--params VALUES] [--air FOLDER] [--rssi DBM] [--loss SHARE] [--seed N]\n"
                 "  --bursty: replies reach the host in bursts 30 ms apart, as through a USB adapter\n"
                 "  --late-ok: every reply is followed by an \"OK\" line 30 ms later\n"
                 "  --params: the module's 13 values as a read record gives them\n"
                 "            (920,923,03,02,20,09,07,02,01,00,0005,05,00); the rate is --baud's\n"
                 "  --air: share one air with every tavimor-sim that names the same folder\n"
                 "  --rssi: the signal strength the module reports; --loss: the share of frames it misses\n");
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
    std::optional<ModuleParams> given;
    QString air_folder;
    sim::Behaviour b;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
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
            b.late_line = "OK\r\n";
        } else if (!std::strcmp(a, "--params") && has_value) {
            given = parse_read_csv(QString::fromLocal8Bit(argv[++i]));
            if (!given) {
                std::fprintf(stderr, "tavimor-sim: --params needs the 13 values of a read record\n");
                return 2;
            }
            normalize_freqs(*given);
        } else if (!std::strcmp(a, "--air") && has_value) {
            air_folder = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(a, "--rssi") && has_value) {
            b.rssi = std::atoi(argv[++i]);
        } else if (!std::strcmp(a, "--loss") && has_value) {
            b.air_loss = std::atof(argv[++i]);
        } else if (!std::strcmp(a, "--seed") && has_value) {
            b.air_seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            usage();
            return 2;
        }
    }
    if (!baud_code(baud)) {
        std::fprintf(stderr, "tavimor-sim: %d is not a module rate\n", baud);
        return 2;
    }

    // Block the stop signals before the serving thread starts, so that only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    ModuleParams params = given.value_or(DEFAULTS());
    params.rssi.reset();
    if (format)
        params.uamf = *format;
    // The air outlives the module on it.
    sim::Air air(monotonic_clock());
    if (!air_folder.isEmpty()) {
        QString why;
        if (!air.share_through(air_folder, &why)) {
            std::fprintf(stderr, "tavimor-sim: cannot share the air through %s: %s\n",
                         air_folder.toLocal8Bit().constData(), why.toLocal8Bit().constData());
            return 2;
        }
    }
    sim::SimModule module(params, baud);
    module.behaviour() = b;
    air.join(module);
    sim::PtyHost host(module);
    std::printf("%s\n", host.device_path().toLocal8Bit().constData());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop_signals, &sig);
    host.stop();
    return 0;
#endif
}
