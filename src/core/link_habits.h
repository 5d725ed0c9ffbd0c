#pragma once

#include <mutex>
#include <optional>

namespace tavimor {

// What a link has learnt of how its module answers. The next link a flow opens to the same module
// starts from it.
struct LinkHabits {
    // The module has shown a line after a reply had ended (some firmware closes every reply with an
    // "OK" of its own, a little later): every command then waits for that line first.
    bool late = false;
    double late_gap = 0; // the longest delay seen from a reply's end to such a line
    // The shortest delay seen from a command's arrival at the module to the first byte of an
    // answer only that command could give (a record, a value, labels): no answer is taken as
    // complete before that much has passed, so that a line of another reply that lands early in a
    // command's window meets the command's own answer there. Until an AT command has been so
    // answered, the delay of the answer to "+++" stands in for it (at most ENTER_DELAY_CAP: some
    // modules take their time over "+++").
    std::optional<double> answer_delay;
    std::optional<double> enter_delay;

    // Adds what `other` learnt: the module talks late when either saw it, the longer late delay,
    // the shorter answer delays.
    void add(const LinkHabits &other)
    {
        late = late || other.late;
        if (other.late_gap > late_gap)
            late_gap = other.late_gap;
        const auto shorter = [](std::optional<double> &mine, std::optional<double> theirs) {
            if (theirs && (!mine || *theirs < *mine))
                mine = theirs;
        };
        shorter(answer_delay, other.answer_delay);
        shorter(enter_delay, other.enter_delay);
    }
};

// What the links of the flow that runs on a port now have learnt of its module, so that each link
// it opens starts from what the ones before it saw. A flow of its own (another press, the next
// module of a continuous run) starts afresh. Locked: the port's state goes from one worker thread to
// the next.
class HabitsMemory {
public:
    [[nodiscard]] LinkHabits get() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_habits;
    }
    void add(const LinkHabits &habits)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_habits.add(habits);
    }
    void forget()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_habits = {};
    }

private:
    mutable std::mutex m_mutex;
    LinkHabits m_habits;
};

} // namespace tavimor
