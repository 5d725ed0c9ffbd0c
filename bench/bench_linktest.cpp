// The link test of a one-to-one pair against simulated modules on pseudo-terminals sharing one air
// (the real QSerialPort path, real time), at each distance mode. For each mode it prints the time
// the whole test takes (reading both modules, the frames, the signal strengths, leaving setup
// mode), the time its frames take both ways, and their floor: frames × (the air time of a frame at
// the mode's air rate plus its serial time at both ends), both ways; and the frames' time over
// that floor. Asserts nothing.
//
//   build/rel/bench/bench_linktest [--frames N] [--repeat N] [--baud BPS]

#include "abort_event.h"
#include "channels.h"
#include "link_test.h"
#include "measure.h"
#include "plans.h"
#include "port_state.h"
#include "sim_air.h"
#include "sim_module.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <vector>

using namespace tavimor;
using bench::median;

namespace {

struct Times {
    double whole = 0;  // seconds, flow start to end
    double frames = 0; // from the pair's start to its second way's last frame
    bool passed = false;
};

Times one_test(const QString &distance, int frames, int baud)
{
    sim::Air air(monotonic_clock());
    const Plan plan = plan_p2p(1, 4, distance);
    ModuleParams a = plan_node(plan, QStringLiteral("A"))->params, b = plan_node(plan, QStringLiteral("B"))->params;
    a.buad = b.buad = baud_code(baud);
    sim::SimModule ma(a, baud), mb(b, baud);
    for (sim::SimModule *m : {&ma, &mb}) {
        m->behaviour().reply_latency = 0.04; // about what a real module takes
        air.join(*m);
    }
    sim::PtyHost ha(ma), hb(mb);
    PortState sa, sb;
    sa.set_preferred_baud(baud);
    sb.set_preferred_baud(baud);
    const std::vector<LinkPort> ports{{ha.device_path(), &sa}, {hb.device_path(), &sb}};

    QElapsedTimer clock;
    double pair_start = -1, pair_end = -1;
    int ways = 0;
    const Progress progress = [&](const QString &line) {
        if (line.startsWith(QStringLiteral("測試 ")))
            pair_start = clock.nsecsElapsed() / 1e9;
        if (line.contains(QStringLiteral("：收到 ")) && ++ways == 2)
            pair_end = clock.nsecsElapsed() / 1e9;
    };
    clock.start();
    const LinkTestResult r = flow_link_test(ports, frames, {}, progress, nullptr);
    Times t;
    t.whole = clock.nsecsElapsed() / 1e9;
    t.frames = pair_end - pair_start;
    t.passed = r.passed();
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addHelpOption();
    const QCommandLineOption frames_opt(QStringLiteral("frames"), QStringLiteral("frames each way"), QStringLiteral("N"),
                                        QString::number(LINK_FRAMES));
    const QCommandLineOption repeat_opt(QStringLiteral("repeat"), QStringLiteral("tests per mode"), QStringLiteral("N"),
                                        QStringLiteral("3"));
    const QCommandLineOption baud_opt(QStringLiteral("baud"), QStringLiteral("serial rate of both modules"),
                                      QStringLiteral("BPS"), QStringLiteral("9600"));
    p.addOptions({frames_opt, repeat_opt, baud_opt});
    p.process(app);
    const int frames = p.value(frames_opt).toInt();
    const int repeat = std::max(1, p.value(repeat_opt).toInt());
    const int baud = p.value(baud_opt).toInt();
    if (frames < 1 || frames > LINK_FRAMES_MAX || !baud_code(baud)) {
        std::fprintf(stderr, "bench_linktest: --frames 1..%d, --baud a module rate\n", LINK_FRAMES_MAX);
        return 2;
    }

    std::printf("link test of a one-to-one pair, %d frames each way, both modules at %d bps, median of %d\n", frames,
                baud, repeat);
    std::printf("%-5s %10s %10s %10s %10s %8s %s\n", "mode", "air bps", "whole s", "frames s", "floor s", "ratio",
                "passed");
    for (const DistMode &mode : DIST_MODES()) {
        const AirCodes rf = dist_rf(mode.key);
        LinkGroup g;
        g.band = rf.band;
        g.spft = rf.spft;
        g.cdrt = rf.cdrt;
        const int bytes = static_cast<int>(link_frame(QStringLiteral("000000"), 1, frames).size());
        const double floor = 2.0 * frames * link_frame_floor(bytes, baud, baud, g);
        std::vector<double> whole, frames_s;
        int passed = 0;
        for (int i = 0; i < repeat; ++i) {
            const Times t = one_test(mode.key, frames, baud);
            whole.push_back(t.whole);
            frames_s.push_back(t.frames);
            passed += t.passed ? 1 : 0;
        }
        std::printf("%-5s %10.0f %10.2f %10.2f %10.2f %8.2f %d/%d\n", qPrintable(mode.key),
                    air_baud(rf.spft, rf.band, rf.cdrt), median(whole), median(frames_s), floor,
                    median(frames_s) / floor, passed, repeat);
    }
    return 0;
}
