// The handle manager: handle values and check numbers, index choice, limits, callbacks,
// lists and deletion while a load owns the record.
#include "RvHandle.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <string>
#include <vector>

using namespace Ruvio;

namespace {

// Drives the handle manager on kinds registered for the test, and checks handle values, counters
// and list links after each step. A handle packs the index in bits 0 to 15, the check number in
// bits 16 to 25 and the kind from bit 26. Fixture tests call Register themselves, and TearDown
// removes the kind. The last fixture tests add a loader thread, so that deletion meets a load in
// progress. The header is the record's first member because the tests cast the record pointer to
// HANDLE_HEADER.
struct TEST_RECORD {
    HANDLE_HEADER header;
    int payload;
};

int deleteCalls;
// Non-zero makes CountingDelete ask the manager to keep the record.
int keepRecords;

int CountingDelete(HANDLE_HEADER *) {
    deleteCalls++;
    return keepRecords ? 1 : 0;
}

// Each test registers its own kind among the unused kind numbers and removes it afterwards.
class HandleKind : public ::testing::Test {
protected:
    // Check counters survive re-registration, so tests that count check numbers use a kind of their own.
    int kKind = 21;

    // Called from the test bodies, not from SetUp, so that a test can first change kKind and then
    // choose its limit and callback.
    void Register(int maxCount, HANDLE_DELETE_CALLBACK onDelete = nullptr) {
        ASSERT_EQ(InitHandleKind(kKind, sizeof(TEST_RECORD), maxCount, nullptr, onDelete, L"Test"), 0);
    }
    void SetUp() override {
        deleteCalls = 0;
        keepRecords = 0;
    }
    void TearDown() override {
        // Cleared before the kind is removed, so that a delete callback run by the termination no
        // longer asks to keep its record.
        keepRecords = 0;
        TerminateHandleKind(kKind);
    }
    static int Index(HANDLE_VALUE h) { return h & 0xFFFF; }
    // The mask drops the kind bits, which the shift leaves above the ten check bits.
    static int Check(HANDLE_VALUE h) { return (h >> 16) & 0x3FF; }
};

TEST_F(HandleKind, FirstHandleHasIndexZeroAndCheckOne) {
    kKind = 25;
    Register(16);
    HANDLE_VALUE h = CreateHandle(kKind, 0, -1);
    EXPECT_EQ(h, (1 << 16) | (kKind << 26));
    EXPECT_NE(GetHandleRecord(h), nullptr);
    EXPECT_EQ(static_cast<HANDLE_HEADER *>(GetHandleRecord(h))->handle, h);
}

TEST_F(HandleKind, CheckNumbersWrapAfter1022AndSurviveReRegistration) {
    kKind = 26;
    Register(4);
    int lastCheck = -1;
    // Handle n carries check number n up to 1022. The value 1023 would still fit the ten bits but
    // is not handed out.
    for (int n = 1; n <= 1023; n++) {
        HANDLE_VALUE h = CreateHandle(kKind, 0, -1);
        lastCheck = Check(h);
        ASSERT_LE(lastCheck, 1022);
        DeleteHandle(h);
    }
    EXPECT_EQ(lastCheck, 0);  // the 1023rd handle wraps to 0
    TerminateHandleKind(kKind);
    Register(4);
    EXPECT_EQ(Check(CreateHandle(kKind, 0, -1)), 1);
}

TEST_F(HandleKind, RefusesStaleForeignAndNegativeHandles) {
    Register(16);
    HANDLE_VALUE first = CreateHandle(kKind, 0, -1);
    ASSERT_EQ(DeleteHandle(first), 0);
    HANDLE_VALUE reused = CreateHandle(kKind, 0, -1);
    // Both handles name the same slot, so the check number alone tells the stale one from the live
    // one.
    ASSERT_EQ(Index(reused), Index(first));
    const HANDLE_VALUE refused[] = {first,
                                    -1,
                                    -2,
                                    INT32_MIN,
                                    (reused & ~0x7C000000) | (22 << 26),  // another kind's bits
                                    (reused & ~0xFFFF) | 16,              // index beyond the table
                                    (reused & ~0xFFFF) | 5};              // empty slot
    for (HANDLE_VALUE h : refused) {
        EXPECT_EQ(GetHandleRecord(h), nullptr) << std::hex << h;
        EXPECT_EQ(DeleteHandle(h), -1) << std::hex << h;
        EXPECT_EQ(IsHandleLoading(h), -1) << std::hex << h;
    }
    // Several refused values carry the live handle's index or check number; none of the deletions
    // above may have reached its record.
    EXPECT_NE(GetHandleRecord(reused), nullptr);
}

// The third argument of CreateHandle asks for a particular value, and -1 leaves the choice to the
// manager. The wanted value is honoured whole, with its old check number, and may skip free
// indexes: 9 is taken while 1 to 8 are empty.
TEST_F(HandleKind, WantedValueComesBackExactly) {
    Register(16);
    HANDLE_VALUE h = CreateHandle(kKind, 0, -1);
    ASSERT_EQ(DeleteHandle(h), 0);
    EXPECT_EQ(CreateHandle(kKind, 0, h), h);
    HANDLE_VALUE elsewhere = (h & ~0xFFFF) | 9;
    EXPECT_EQ(CreateHandle(kKind, 0, elsewhere), elsewhere);
}

// The index above the highest live one is tried first: {0, 1, 2} gives 3. With index 7 taken, {5,
// 6, 7} gives 4, just below the lowest. With 0 and 7 both taken, the gap at 2 is found.
TEST_F(HandleKind, IndexChoiceTable) {
    const int kMax = 8;
    struct Case {
        const char *name;
        std::vector<int> live;
        int expected;
    };
    const Case cases[] = {
        {"empty kind", {}, 0},
        {"above the highest", {0, 1, 2}, 3},
        {"below the lowest when the top is full", {5, 6, 7}, 4},
        {"scan from 0 when both ends are used up", {1, 2, 3, 4, 5, 6, 7}, 0},
        {"scan finds the gap", {0, 1, 3, 4, 5, 6, 7}, 2},
    };
    for (const Case &c : cases) {
        Register(kMax);
        std::vector<HANDLE_VALUE> all;
        // The table is filled and then thinned out, so the live indexes are exactly those the case
        // lists.
        for (int at = 0; at < kMax; at++) all.push_back(CreateHandle(kKind, 0, -1));
        for (int at = 0; at < kMax; at++) {
            bool keep = false;
            for (int index : c.live) keep |= index == at;
            if (!keep) DeleteHandle(all[at]);
        }
        EXPECT_EQ(Index(CreateHandle(kKind, 0, -1)), c.expected) << c.name;
        // The kind must go before the next case can register it again. After the last case
        // TearDown terminates it once more, which merely returns -1.
        TerminateHandleKind(kKind);
    }
}

TEST_F(HandleKind, FullTableIsRefusedWithTheLimitMessage) {
    Register(3);
    for (int at = 0; at < 3; at++) ASSERT_GE(CreateHandle(kKind, 0, -1), 0);
    EXPECT_EQ(CreateHandle(kKind, 0, -1), -1);
    std::vector<unsigned char> log = RuvioTest::ReadWholeFile(RuvioTest::TestDir() + L"\\Log.txt");
    // The log is read as UTF-16, two bytes to a wchar_t, hence the halved length.
    std::wstring text(reinterpret_cast<const wchar_t *>(log.data()), log.size() / 2);
    EXPECT_NE(text.find(L"Testハンドルの数が限界数( 3 )に達していて新たなハンドルを作成できません\r\n"),
              std::wstring::npos);
}

TEST_F(HandleKind, DeleteCallbackMayKeepTheRecord) {
    Register(8, CountingDelete);
    HANDLE_VALUE h = CreateHandle(kKind, 0, -1);
    int deleted = 0;
    ASSERT_EQ(WatchHandleDeletion(h, &deleted), 0);
    keepRecords = 1;
    // The deletion reports success although the callback kept the record; the watched variable
    // shows the difference, staying 0 until the record is really gone.
    EXPECT_EQ(DeleteHandle(h), 0);
    EXPECT_NE(GetHandleRecord(h), nullptr);
    EXPECT_EQ(deleted, 0);
    keepRecords = 0;
    EXPECT_EQ(DeleteHandle(h), 0);
    EXPECT_EQ(GetHandleRecord(h), nullptr);
    EXPECT_EQ(deleted, -1);
    EXPECT_EQ(deleteCalls, 2);
}

TEST_F(HandleKind, LowestAndHighestFollowDeletions) {
    Register(8);
    HANDLE_VALUE h[4];
    for (HANDLE_VALUE &each : h) each = CreateHandle(kKind, 0, -1);
    HANDLE_KIND_TABLE *table = GetHandleKindTable(kKind);
    DeleteHandle(h[2]);
    DeleteHandle(h[3]);
    EXPECT_EQ(table->highestIndex, 1);  // moved down past the empty slot 2
    DeleteHandle(h[0]);
    EXPECT_EQ(table->lowestIndex, 1);
    // With the table empty both bounds return to 0, although index 1 was the last one live.
    DeleteHandle(h[1]);
    EXPECT_EQ(table->lowestIndex, 0);
    EXPECT_EQ(table->highestIndex, 0);
    EXPECT_EQ(table->liveCount, 0);
}

TEST_F(HandleKind, LiveListIsNewestFirstAndDeleteAllEmptiesIt) {
    Register(8);
    HANDLE_LIST_NODE head, tail;
    InitHandleList(&head, &tail);
    EXPECT_EQ(head.next, &tail);
    HANDLE_VALUE h[3];
    for (HANDLE_VALUE &each : h) each = CreateHandle(kKind, 0, -1);
    HANDLE_LIST_NODE *node = GetHandleKindTable(kKind)->liveList.head.next;
    // Index 2 was created last and comes first. After three steps the node is the tail, whose
    // handle is -1.
    for (int at = 2; at >= 0; at--, node = node->next) EXPECT_EQ(node->handle, h[at]);
    EXPECT_EQ(node->handle, -1);
    EXPECT_EQ(DeleteAllHandlesOfKind(kKind, nullptr), 0);
    EXPECT_EQ(GetHandleKindTable(kKind)->liveList.head.next, &GetHandleKindTable(kKind)->liveList.tail);
}

// No thread ever ends this load, so a DeleteHandle that waited for it would hang the test.
TEST_F(HandleKind, QueuedLoadIsCancelledAndDeletedAtOnce) {
    Register(8);
    HANDLE_VALUE h = CreateHandle(kKind, 0, -1);
    ASSERT_EQ(BeginHandleAsyncLoad(h, 7), 0);
    EXPECT_EQ(IsHandleLoading(h), 1);
    EXPECT_EQ(DeleteHandle(h), 0);
    EXPECT_EQ(GetHandleRecord(h), nullptr);
}

// A loader thread that ends its load after a while, or fails and deletes its own handle.
struct LOADER {
    HANDLE_VALUE handle;
    bool fails;
    // Atomic because the loader thread writes it while the test thread reads it.
    std::atomic<bool> ended{false};
};

DWORD WINAPI RunLoader(void *parameter) {
    LOADER *loader = static_cast<LOADER *>(parameter);
    // Gives the test thread time to enter DeleteHandle while the load is still running.
    Sleep(100);
    if (loader->fails) static_cast<HANDLE_HEADER *>(GetHandleRecord(loader->handle))->deleteAfterLoad = 1;
    // Set before the load is ended, because ending it releases the waiting DeleteHandle; set
    // afterwards, the test could still read false.
    loader->ended = true;
    EndHandleAsyncLoad(loader->handle);
    return 0;
}

TEST_F(HandleKind, DeletionWaitsForARunningLoad) {
    Register(8, CountingDelete);
    LOADER loader;
    // The second argument 1 creates the handle already loading, with no BeginHandleAsyncLoad.
    loader.handle = CreateHandle(kKind, 1, -1);
    loader.fails = false;
    ASSERT_EQ(IsHandleLoading(loader.handle), 1);
    HANDLE thread = CreateThread(nullptr, 0, RunLoader, &loader, 0, nullptr);
    EXPECT_EQ(DeleteHandle(loader.handle), 0);
    EXPECT_TRUE(loader.ended);
    EXPECT_EQ(GetHandleRecord(loader.handle), nullptr);
    EXPECT_EQ(deleteCalls, 1);
    // The thread works on the local loader, so the test must not return before it has finished.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

TEST_F(HandleKind, DeletionAfterAFailedLoadFindsTheHandleGone) {
    Register(8, CountingDelete);
    LOADER loader;
    loader.handle = CreateHandle(kKind, 1, -1);
    loader.fails = true;
    HANDLE thread = CreateThread(nullptr, 0, RunLoader, &loader, 0, nullptr);
    // The loader set deleteAfterLoad, so ending the load deletes the handle, and the waiting
    // deletion finds nothing left and returns -1.
    EXPECT_EQ(DeleteHandle(loader.handle), -1);
    EXPECT_EQ(deleteCalls, 1);  // deleted once, by the failed load
    EXPECT_EQ(GetHandleKindTable(kKind)->liveCount, 0);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

TEST_F(HandleKind, ResizeKeepsTheRecordLinked) {
    Register(8);
    HANDLE_VALUE a = CreateHandle(kKind, 0, -1);
    HANDLE_VALUE b = CreateHandle(kKind, 0, -1);
    static_cast<TEST_RECORD *>(GetHandleRecord(a))->payload = 1234;
    ASSERT_EQ(ResizeHandleRecord(a, 4096), 0);
    EXPECT_EQ(static_cast<TEST_RECORD *>(GetHandleRecord(a))->payload, 1234);
    EXPECT_EQ(ResizeHandleRecord(-1, 4096), -1);
    // Deleting the whole kind follows the live list, so it also shows that the links around the
    // resized record still hold.
    EXPECT_EQ(DeleteAllHandlesOfKind(kKind, nullptr), 0);
    EXPECT_EQ(GetHandleRecord(b), nullptr);
}

// A kind number has five bits, so 0 to 31 are possible and 32 and -1 are refused. 24 is in range
// but not registered, so it yields no handle.
TEST(HandleKindRegistration, RefusesDoubleRegistrationAndUnknownKinds) {
    EXPECT_EQ(InitHandleKind(23, sizeof(TEST_RECORD), 4, nullptr, nullptr, L"Twice"), 0);
    EXPECT_EQ(InitHandleKind(23, sizeof(TEST_RECORD), 4, nullptr, nullptr, L"Twice"), -1);
    EXPECT_EQ(TerminateHandleKind(23), 0);
    EXPECT_EQ(TerminateHandleKind(23), -1);
    EXPECT_EQ(CreateHandle(24, 0, -1), -1);
    EXPECT_EQ(InitHandleKind(32, sizeof(TEST_RECORD), 4, nullptr, nullptr, L"Bad"), -1);
    EXPECT_EQ(InitHandleKind(-1, sizeof(TEST_RECORD), 4, nullptr, nullptr, L"Bad"), -1);
}

}  // namespace
