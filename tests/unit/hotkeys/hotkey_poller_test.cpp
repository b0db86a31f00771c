/*
 * Drives poll_hotkeys against the fake platform and checks four things: each entry's firing state
 * machine, how entries share one tick, the snapshot a tick reads, and the two ways a firing
 * callback is run. Tests set key slots in fake.keys, register entries with register_hotkey, call
 * poll_hotkeys, then inspect the states in hotkey_table. A negative slot value reads as held, a
 * positive one as pressed and released between samples, and zero as up. Thread-form firings appear
 * in fake.threads_started and direct-form ones in direct_calls. A negative key fires on release
 * and a positive one on press.
 */
#include "hotkeys/hotkey_poller.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/fake_platform.h"

namespace {

// Ids passed to direct-form callbacks, in call order; SetUp clears it before each test.
std::vector<int32_t> direct_calls;
// Thread that last ran a direct callback, compared with the test's thread to show direct calls run
// inside poll_hotkeys; it is not reset between tests.
std::thread::id direct_call_thread;

void record_direct_call(int32_t id) {
    direct_calls.push_back(id);
    direct_call_thread = std::this_thread::get_id();
}

// Registered in thread form only: the fake records it and never runs it.
void never_run(int32_t) { ADD_FAILURE() << "a thread-form callback ran on the polling thread"; }

// Resets the fake platform before and after each test, so registrations and key slots from one
// test do not carry into the next.
class HotkeyPollerTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_fake_platform();
        direct_calls.clear();
    }
    void TearDown() override { reset_fake_platform(); }
};

// ---------------------------------------------------------------------------
// One entry, its state set by hand, one tick.

enum Reading { UP, DOWN, TAPPED };

// One row of the transition table: the state set by hand, the reading of key slot 112, whether the
// entry fires on press or release, the state expected after one tick, and whether a thread-form
// callback starts.
struct TransitionCase {
    uint8_t from;
    Reading sample;
    int sign;  // of key: +1 fires on the way down, -1 on the way up
    uint8_t to;
    bool fires;
};

// Names the four firing states for test names and failure output; any other value prints as its
// number, so a stray state still shows.
std::string state_name(uint8_t state) {
    switch (state) {
    case FIRE_IDLE: return "Idle";
    case FIRE_DOWN: return "Down";
    case FIRE_RELEASE_PENDING: return "ReleasePending";
    case FIRE_FIRED: return "Fired";
    }
    return std::to_string(state);
}

// Builds each row's test name from its fields, e.g. {FIRE_IDLE, DOWN, +1, FIRE_FIRED, true} gives
// IdleDownPressToFiredFires; GoogleTest needs these names unique, and the Press/Release part keeps
// rows that differ only in sign apart.
std::string transition_name(const ::testing::TestParamInfo<TransitionCase>& info) {
    static const char* const readings[] = {"Up", "Down", "Tapped"};
    const TransitionCase& c = info.param;
    return state_name(c.from) + readings[c.sample] + (c.sign > 0 ? "Press" : "Release") + "To" +
           state_name(c.to) + (c.fires ? "Fires" : "");
}

// Printed when a row fails; the reading prints as its enum value (0 up, 1 down, 2 tapped).
void PrintTo(const TransitionCase& c, std::ostream* os) {
    *os << state_name(c.from) << " reading " << c.sample << " key sign " << c.sign;
}

class TransitionTest : public HotkeyPollerTest,
                       public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(TransitionTest, OneTick) {
    const TransitionCase c = GetParam();
    // Each reading at both ends of its range.
    const std::vector<int16_t> values = c.sample == UP     ? std::vector<int16_t>{0}
                                        : c.sample == DOWN ? std::vector<int16_t>{INT16_MIN, -1}
                                                           : std::vector<int16_t>{1, INT16_MAX};
    // Each value gets a fresh platform and a freshly registered entry, so the two runs of a row
    // share no state.
    for (const int16_t value : values) {
        SCOPED_TRACE(value);
        reset_fake_platform();
        // Key 112 or -112 by sign; never_run is thread-form, so a firing shows only as a started
        // thread.
        register_hotkey(never_run, c.sign * 112);
        // Overwrites the new entry's state so the tick starts from the row's state without earlier
        // ticks to drive it there.
        hotkey_table[0]->state = c.from;
        fake.keys.slot[112] = value;
        poll_hotkeys();
        // Compared by name so a mismatch prints readable states.
        EXPECT_EQ(state_name(hotkey_table[0]->state), state_name(c.to));
        EXPECT_EQ(fake.threads_started.size(), c.fires ? 1u : 0u);
    }
}

// From Idle only a held key on a press entry fires and a held key on a release entry goes to Down;
// from Down either sign fires on up or tapped; from Fired nothing fires and only a zero reading
// returns to Idle, a tapped key keeping it Fired.
INSTANTIATE_TEST_SUITE_P(
    Table, TransitionTest,
    ::testing::Values(
        TransitionCase{FIRE_IDLE, UP, +1, FIRE_IDLE, false},
        TransitionCase{FIRE_IDLE, UP, -1, FIRE_IDLE, false},
        TransitionCase{FIRE_IDLE, DOWN, -1, FIRE_DOWN, false},
        TransitionCase{FIRE_IDLE, DOWN, +1, FIRE_FIRED, true},
        TransitionCase{FIRE_IDLE, TAPPED, +1, FIRE_IDLE, false},
        TransitionCase{FIRE_IDLE, TAPPED, -1, FIRE_IDLE, false},
        TransitionCase{FIRE_DOWN, UP, -1, FIRE_FIRED, true},
        TransitionCase{FIRE_DOWN, UP, +1, FIRE_FIRED, true},
        TransitionCase{FIRE_DOWN, DOWN, -1, FIRE_DOWN, false},
        TransitionCase{FIRE_DOWN, TAPPED, -1, FIRE_FIRED, true},
        TransitionCase{FIRE_DOWN, TAPPED, +1, FIRE_FIRED, true},
        TransitionCase{FIRE_FIRED, UP, +1, FIRE_IDLE, false},
        TransitionCase{FIRE_FIRED, UP, -1, FIRE_IDLE, false},
        TransitionCase{FIRE_FIRED, DOWN, +1, FIRE_FIRED, false},
        TransitionCase{FIRE_FIRED, DOWN, -1, FIRE_FIRED, false},
        TransitionCase{FIRE_FIRED, TAPPED, +1, FIRE_FIRED, false},
        TransitionCase{FIRE_FIRED, TAPPED, -1, FIRE_FIRED, false}),
    transition_name);

// The checks after a transition consume the press even when they fail: an
// entry whose modifiers do not match still ends up Fired.
TEST_F(HotkeyPollerTest, FailedChecksStillConsumeThePress) {
    // Ctrl is not held, so the press transition happens but the modifier check stops the callback.
    register_hotkey(never_run, 112, MODIFIER_CTRL);
    // Release entry with extra key 65, set to Down; key 113 is up this tick so it transitions, but
    // 65 is not held.
    register_hotkey(never_run, -113, 0, 65);
    hotkey_table[1]->state = FIRE_DOWN;
    key_down(112);
    poll_hotkeys();
    EXPECT_EQ(hotkey_table[0]->state, FIRE_FIRED);
    EXPECT_EQ(hotkey_table[1]->state, FIRE_FIRED);
    EXPECT_TRUE(fake.threads_started.empty());
}

// ---------------------------------------------------------------------------
// One entry over a sequence of ticks. Every key not listed in a tick is up.

struct Slot {
    unsigned vk;
    int16_t value;
};
// Held: the most negative reading.
Slot down(unsigned vk) { return {vk, INT16_MIN}; }
// Pressed and released between samples: a positive reading, which does not count as held.
Slot tapped(unsigned vk) { return {vk, 1}; }
// vk 0 marks every slot from 1 to 255 held; slot 0 itself stays up.
const Slot EVERY_KEY_DOWN{0, INT16_MIN};
using Tick = std::vector<Slot>;

// One entry's registration and its ticks; fires has one character per tick, so its length must
// equal ticks.size() for the comparison to pass.
struct Scenario {
    const char* name;
    int32_t key;
    int32_t modifiers;
    int32_t extra_key;
    std::vector<Tick> ticks;
    const char* fires;  // per tick: 'F' fired, '.' did not
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class ScenarioTest : public HotkeyPollerTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ScenarioTest, FiresOnTheExpectedTicks) {
    const Scenario& s = GetParam();
    // register_hotkey returns 0 when it refuses a key; none of the keys used here is a multiple of
    // 256.
    ASSERT_NE(register_hotkey(never_run, s.key, s.modifiers, s.extra_key), 0);
    std::string fired;
    for (const Tick& tick : s.ticks) {
        // Each tick starts from an all-up snapshot, so a key held across ticks must be listed
        // again in every tick.
        fake.keys = KeySnapshot{};
        for (const Slot& slot : tick) {
            if (slot.vk == 0) {
                for (unsigned vk = 1; vk <= 255; ++vk) fake.keys.slot[vk] = slot.value;
            } else {
                fake.keys.slot[slot.vk] = slot.value;
            }
        }
        // A firing is judged by a newly started thread, since the callback is thread-form and
        // never runs.
        const std::size_t before = fake.threads_started.size();
        poll_hotkeys();
        fired += fake.threads_started.size() == before ? '.' : 'F';
    }
    EXPECT_EQ(fired, s.fires);
    for (const ActionCall& call : fake.threads_started) {
        EXPECT_EQ(call.callback, &never_run);
        // Only one entry exists after the reset, so every firing carries the first id.
        EXPECT_EQ(call.id, 1000001);
    }
}

// A press whose modifier or extra-key check fails still moves the entry to Fired, so only a full
// release and a new press can fire it (ShiftHeld, ExtraKeyAfterTheMainKeyIsTooLate). A release
// entry checks modifiers on the tick the key comes up. Key 16 is both the main key and Shift, so
// without MODIFIER_SHIFT its own press fails the exact-modifier check. Keys and extra keys sample
// by magnitude modulo 256: 368 reads slot 112 and INT_MAX reads slot 255.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ScenarioTest,
    ::testing::Values(
        Scenario{"HoldingFiresOnceReleaseAndPressFiresAgain", 112, 0, 0,
                 {{down(112)}, {down(112)}, {down(112)}, {down(112)}, {}, {down(112)}, {down(112)}, {}},
                 "F....F.."},
        Scenario{"PressAndReleaseBetweenSamplesIsNotSeen", 112, 0, 0,
                 {{tapped(112)}, {}, {tapped(112)}, {tapped(112)}}, "...."},
        Scenario{"ShiftHeldAsF1GoesDownNeverFiresEvenAfterShiftIsReleased", 112, 0, 0,
                 {{down(16), down(112)}, {down(112)}, {down(112)}, {}, {down(112)}}, "....F"},
        Scenario{"CtrlF1WantsExactlyCtrl", 112, MODIFIER_CTRL, 0,
                 {{down(17), down(112)}, {}, {down(17), down(16), down(112)}, {}, {down(112)}, {},
                  {down(17), down(112)}},
                 "F.....F"},
        Scenario{"AllFourModifiers", 112, MODIFIER_ALT | MODIFIER_CTRL | MODIFIER_SHIFT | MODIFIER_LEFT_WIN, 0,
                 {{down(18), down(17), down(16), down(112)}, {},
                  {down(18), down(17), down(16), down(91), down(112)}},
                 "..F"},
        Scenario{"RightWindowsKeyDoesNotSatisfyTheWindowsBit", 112, MODIFIER_LEFT_WIN, 0,
                 {{down(92), down(112)}, {}, {down(91), down(112)}}, "..F"},
        Scenario{"RightWindowsKeyHeldDoesNotBlock", 112, 0, 0, {{down(92), down(112)}}, "F"},
        Scenario{"ATappedModifierIsNotHeld", 112, MODIFIER_SHIFT, 0,
                 {{tapped(16), down(112)}, {}, {down(16), down(112)}}, "..F"},
        Scenario{"ShiftAsMainKeyWithoutItsBitNeverFires", 16, 0, 0,
                 {{down(16)}, {}, {down(16)}, {down(16)}, {}}, "....."},
        Scenario{"ShiftAsMainKeyWithItsBitFires", 16, MODIFIER_SHIFT, 0, {{down(16)}, {}, {down(16)}},
                 "F.F"},
        Scenario{"LeftWindowsKeyAsMainKeyWithItsBitFires", 91, MODIFIER_LEFT_WIN, 0, {{down(91)}}, "F"},
        Scenario{"ReleaseFiringFiresOnTheWayUp", -112, 0, 0,
                 {{down(112)}, {down(112)}, {}, {}, {down(112)}, {}}, "..F..F"},
        Scenario{"ReleaseFiringWantsTheModifiersWhenTheKeyComesUp", -112, MODIFIER_CTRL, 0,
                 {{down(17), down(112)}, {down(17)}, {}, {down(112)}, {}, {}, {down(112)}, {down(17)}},
                 ".F.....F"},
        Scenario{"ExtraKeyHeldBeforeTheMainKey", 112, 0, 65, {{down(65)}, {down(65), down(112)}},
                 ".F"},
        Scenario{"ExtraKeyDownOnTheSameTick", 112, 0, 65, {{down(65), down(112)}}, "F"},
        Scenario{"ExtraKeyAfterTheMainKeyIsTooLate", 112, 0, 65,
                 {{down(112)}, {down(65), down(112)}, {}, {down(65)}, {down(65), down(112)}},
                 "....F"},
        Scenario{"ExtraKeyTappedIsNotHeld", 112, 0, 65, {{tapped(65), down(112)}}, "."},
        Scenario{"NegativeExtraKeySamplesItsMagnitude", 112, 0, -65, {{down(65), down(112)}}, "F"},
        Scenario{"ExtraKeySamplesModulo256", 112, 0, 65 + 3 * 256, {{down(65), down(112)}}, "F"},
        // Every key down holds all four modifiers, hence modifiers 15 here.
        Scenario{"ExtraKeyWithEveryKeyDown", 112, 15, 65, {{EVERY_KEY_DOWN}, {}, {EVERY_KEY_DOWN}},
                 "F.F"},
        Scenario{"ExtraKey256NeverFires", 112, 15, 256, {{EVERY_KEY_DOWN}, {}, {EVERY_KEY_DOWN}},
                 "..."},
        Scenario{"ExtraKeyMostNegativeNeverFires", 112, 15, INT_MIN,
                 {{EVERY_KEY_DOWN}, {}, {EVERY_KEY_DOWN}}, "..."},
        Scenario{"KeyAbove255SamplesModulo256", 368, 0, 0, {{down(112)}, {}, {down(368 - 256)}},
                 "F.F"},
        Scenario{"MostPositiveKeySamplesSlot255", INT_MAX, 0, 0, {{down(255)}}, "F"},
        Scenario{"MostNegativeUsableKeyFiresOnRelease", INT_MIN + 1, 0, 0, {{down(255)}, {}},
                 ".F"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Several entries and the two calling forms.

TEST_F(HotkeyPollerTest, EntriesReadyOnTheSameTickFireInTableOrder) {
    // Ids 1000001 to 1000004 in this order; 368 samples slot 112 like the third entry, so two
    // entries fire from one key.
    register_hotkey(record_direct_call, 113, 0, 0, 0, true);
    register_hotkey(record_direct_call, -114, 0, 0, 0, true);
    register_hotkey(record_direct_call, 112, 0, 0, 0, true);
    register_hotkey(record_direct_call, 368, 0, 0, 0, true);
    key_down(112);
    key_down(113);
    key_down(114);
    poll_hotkeys();
    // 113, 112 and 368 fire in table order; the release entry -114 only moves to Down.
    EXPECT_EQ(direct_calls, (std::vector<int32_t>{1000001, 1000003, 1000004}));
    key_up(112);
    key_up(113);
    key_up(114);
    poll_hotkeys();
    // Releasing fires -114, while the press entries return to Idle without firing.
    EXPECT_EQ(direct_calls, (std::vector<int32_t>{1000001, 1000003, 1000004, 1000002}));
}

TEST_F(HotkeyPollerTest, ThreadFormIsHandedToThePlatformDirectFormIsCalledInPlace) {
    register_hotkey(never_run, 112);
    register_hotkey(record_direct_call, 113, 0, 0, 0, true);
    key_down(112);
    key_down(113);
    poll_hotkeys();
    ASSERT_EQ(fake.threads_started.size(), 1u);
    EXPECT_EQ(fake.threads_started[0].callback, &never_run);
    EXPECT_EQ(fake.threads_started[0].id, 1000001);
    EXPECT_EQ(direct_calls, std::vector<int32_t>{1000002});
    // The direct callback ran on the thread that called poll_hotkeys.
    EXPECT_EQ(direct_call_thread, std::this_thread::get_id());

    // Re-registration switches the form for the next press.
    register_hotkey(record_direct_call, 112, 0, 0, 0, true);
    // Same combinations, so the entries keep ids 1000001 and 1000002 and stay Fired; only callback
    // and form change.
    register_hotkey(never_run, 113);
    // A tick with both keys up returns the entries to Idle so the next press can fire.
    key_up(112);
    key_up(113);
    poll_hotkeys();
    key_down(112);
    key_down(113);
    poll_hotkeys();
    ASSERT_EQ(fake.threads_started.size(), 2u);
    EXPECT_EQ(fake.threads_started[1].callback, &never_run);
    EXPECT_EQ(fake.threads_started[1].id, 1000002);
    // Entry 0 (112, now direct) is reached first in the table walk; its id follows the earlier
    // call's.
    EXPECT_EQ(direct_calls, (std::vector<int32_t>{1000002, 1000001}));
}

// A direct callback that registers enough entries to make the table's storage
// move while the tick is walking it.
constexpr int32_t APPENDED = 64;
// Keys 112 + 256*i all sample slot 112 yet are distinct combinations, so each call appends an
// entry instead of replacing one.
void register_many(int32_t id) {
    direct_calls.push_back(id);
    for (int32_t i = 1; i <= APPENDED; ++i)
        register_hotkey(never_run, 112 + 256 * i);
}

TEST_F(HotkeyPollerTest, EntriesAppendedDuringATickAreFirstVisitedOnTheNext) {
    register_hotkey(register_many, 112, 0, 0, 0, true);
    key_down(112);
    poll_hotkeys();
    EXPECT_EQ(direct_calls, std::vector<int32_t>{1000001});
    // The 64 appended entries exist, but the tick that appended them did not visit them even
    // though slot 112 was held.
    ASSERT_EQ(hotkey_table.size(), 1u + APPENDED);
    EXPECT_TRUE(fake.threads_started.empty());
    for (std::size_t i = 1; i < hotkey_table.size(); ++i)
        EXPECT_EQ(hotkey_table[i]->state, FIRE_IDLE);

    poll_hotkeys();  // F1 still down: each new entry sees it for the first time
    // Entry 0 stays Fired while the key is held, so its callback does not run again.
    EXPECT_EQ(direct_calls, std::vector<int32_t>{1000001});
    ASSERT_EQ(fake.threads_started.size(), static_cast<std::size_t>(APPENDED));
    // New entries fire in table order with ids following the first.
    for (int32_t i = 0; i < APPENDED; ++i)
        EXPECT_EQ(fake.threads_started[i].id, 1000002 + i);
}

// Presses F2 in the middle of a tick: the tick must not notice.
void press_f2(int32_t id) {
    direct_calls.push_back(id);
    key_down(113);
}

TEST_F(HotkeyPollerTest, EveryDecisionOfATickUsesOneSnapshot) {
    // Even an empty table takes one snapshot per tick.
    poll_hotkeys();
    EXPECT_EQ(fake.snapshots_taken, 1);

    register_hotkey(press_f2, 112, 0, 0, 0, true);
    register_hotkey(never_run, 113);
    key_down(112);
    poll_hotkeys();
    EXPECT_EQ(fake.snapshots_taken, 2);
    EXPECT_EQ(direct_calls, std::vector<int32_t>{1000001});
    // Key 113 went down inside the tick, after the snapshot, so entry 1 still read it as up.
    EXPECT_EQ(hotkey_table[1]->state, FIRE_IDLE);
    EXPECT_TRUE(fake.threads_started.empty());

    // The next tick's snapshot sees 113 held and fires entry 1.
    poll_hotkeys();
    EXPECT_EQ(fake.snapshots_taken, 3);
    ASSERT_EQ(fake.threads_started.size(), 1u);
    EXPECT_EQ(fake.threads_started[0].id, 1000002);
}

}  // namespace
