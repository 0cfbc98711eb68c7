// The port list when the walk of the serial device map fails part-way. Nothing in the registry
// fails there on its own, so memory is made to run out: this program replaces the global
// allocation functions, and a test makes one allocation of a chosen size fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "U_Config.h"
#include "registry_overlay.h"

namespace {

std::size_t failSize = 0;  // 0: no allocation is watched
long failAt = -1;          // which allocation of failSize fails, counted from 0; -1: none
long seen = 0;             // allocations of failSize so far

// Watches the allocations of one size while it lives; the one numbered `at` fails.
class FailingAllocation {
public:
    FailingAllocation(std::size_t size, long at) {
        failSize = size;
        failAt = at;
        seen = 0;
    }
    ~FailingAllocation() {
        failSize = 0;
        failAt = -1;
    }
    long Seen() const { return seen; }
};

}  // namespace

// Every form that allocates without an alignment of its own, and every form that frees what they
// gave, so that no block is freed by another allocator than the one that made it.
void* operator new(std::size_t size) {
    if (failSize != 0 && size == failSize && seen++ == failAt) throw std::bad_alloc();
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using List = std::vector<std::string>;

List Listed(bool& failed) {
    TStringList list;
    list.Add("left over from before");
    failed = false;
    try {
        EnumComPorts(&list);
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    List out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
    return out;
}

using EnumFailure = RegistryOverlay;

// The map names COM2 and COM1, then a port under a long value name, then COM4. Every allocation
// of the long name's size fails in turn, wherever it falls: before the walk, while the long name
// is copied outside the guard of its entry, or inside that guard. A failure inside the guard
// loses that entry only; one outside it reaches the caller, and the ports gathered before it are
// still handed out, in port order, and none after it.
TEST_F(EnumFailure, PortsGatheredBeforeAFailureAreStillHandedOut) {
    const std::string longName = "\\Device\\Serial" + std::string(300, 'L');
    SerialMap({{"\\Device\\Serial2", "COM2"},
               {"\\Device\\Serial1", "COM1"},
               {longName, "COM3"},
               {"\\Device\\Serial4", "COM4"}});
    const List all{"COM1", "COM2", "COM3", "COM4"};
    const List gathered{"COM1", "COM2"};
    const List withoutLong{"COM1", "COM2", "COM4"};
    const std::size_t size = longName.size() + 1;  // a copy of the name, with its terminating zero

    bool failed = false;
    long allocations = 0;
    {
        FailingAllocation none(size, -1);
        ASSERT_EQ(Listed(failed), all);
        allocations = none.Seen();
    }
    ASSERT_FALSE(failed);
    ASSERT_GT(allocations, 0);

    int handedOutAfterFailure = 0;
    for (long at = 0; at < allocations; ++at) {
        SCOPED_TRACE("allocation " + std::to_string(at) + " of " + std::to_string(allocations));
        List listed;
        {
            FailingAllocation one(size, at);
            listed = Listed(failed);
        }
        if (failed) {
            EXPECT_TRUE(listed.empty() || listed == gathered) << ::testing::PrintToString(listed);
            handedOutAfterFailure += listed == gathered;
        } else {
            EXPECT_TRUE(listed == all || listed == withoutLong || listed.empty())
                << ::testing::PrintToString(listed);
        }
    }
    EXPECT_GT(handedOutAfterFailure, 0) << "no failure fell between the entries";
    EXPECT_EQ(Listed(failed), all);
}

}  // namespace
