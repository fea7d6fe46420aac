// The engine heap: memory regions carved into blocks, each described by a MEM_TAG that sits in
// the memory in front of the user data, with guard areas around the data. First-fit (kind 0)
// or two-level segregated-fit (TLSF, kind 1) placement.
#pragma once

#include "RvCommon.h"
#include "RvThread.h"

namespace Ruvio {

struct HEAP;
struct HEAP_MEM_INFO;

enum {
    HEAP_KIND_FIRST_FIT = 0,
    HEAP_KIND_TLSF = 1,
};

// MEM_TAG flag bits; bits 0-1 hold bits 16-17 of the line.
enum {
    MEM_TAG_FLAG_LINE_HIGH = 0x03,
    MEM_TAG_FLAG_USED = 0x04,
    MEM_TAG_FLAG_NEXT_IN_REGION = 0x08,
    MEM_TAG_FLAG_PREV_IN_REGION = 0x10,
};

// The head of every block; the block runs to the next tag of the same region.
struct MEM_TAG {
    char Magic[4];          // "RMEM"
    char File[18];          // last 17 characters of the source file; "Free" for a free tag
    uint8_t Flags;
    uint8_t Reserved;
    uint8_t FLI;            // TLSF class of a free tag
    uint8_t SLI;
    uint16_t ID;
    uint16_t Time;
    uint16_t Line;          // bits 0-15 of the source line
    uint32_t Size;          // bytes from this tag to the next tag
    uint8_t *AllocAddress;  // separate-info mode only
    uint8_t *UserAddress;
    uint32_t UserSize;
    MEM_TAG *Prev;          // the heap's tag list
    MEM_TAG *Next;
    MEM_TAG *ListPrev;      // the free structure (free tag) or the used list (used tag)
    MEM_TAG *ListNext;
    HEAP *Heap;
    HEAP_MEM_INFO *UseHeapMem;
    uint8_t FrontGuard[16];
};

// What the page-memory callbacks fill; the Windows ones use the first two words.
struct PAGE_MEMORY_INFO {
    void *Address;
    uint32_t Size;
    uint32_t Reserved[2];
};

typedef int (*HEAP_PAGE_ALLOC_FN)(void *parameter, PAGE_MEMORY_INFO *info, uint32_t size);
typedef void *(*HEAP_PAGE_ADDRESS_FN)(void *parameter, PAGE_MEMORY_INFO *info);
typedef uint32_t (*HEAP_PAGE_SIZE_FN)(void *parameter, PAGE_MEMORY_INFO *info);
typedef int (*HEAP_PAGE_FREE_FN)(void *parameter, PAGE_MEMORY_INFO *info);

constexpr uint8_t kHeapGuardByte = 0xAA;
constexpr int kHeapGuardSize = 16;
// The user data starts at least this far after its tag: the tag, then the 4-byte distance.
constexpr uint32_t kMemTagUserOffset = sizeof(MEM_TAG) + 4;
// A remainder this large becomes a free tag of its own.
constexpr uint32_t kMemTagMinFreeSize = (kMemTagUserOffset + 52 + 15) / 16 * 16;

enum {
    HEAP_MEM_FLAG_OBTAINED = 0x01,  // the memory came from the page callbacks
};

// One region of the heap; in-band it lies at the region's start rounded up to 16.
struct HEAP_MEM_INFO {
    uint8_t *RawAddress;
    uint32_t RawSize;
    uint8_t *AlignedAddress;
    uint32_t AlignedSize;
    uint8_t *DataAddress;
    uint32_t DataSize;
    int32_t UseMemTagCount;
    MEM_TAG *FirstTag;
    HEAP_MEM_INFO *Prev;
    HEAP_MEM_INFO *Next;
    uint32_t Flags;
    PAGE_MEMORY_INFO PageInfo;
};

// The smallest region: its record and one minimum free tag with its guard.
constexpr uint32_t kHeapMinRegionSize = (sizeof(HEAP_MEM_INFO) + 15) / 16 * 16 + kMemTagMinFreeSize + 16;

#if defined(__i386__)
static_assert(sizeof(MEM_TAG) == 88 && offsetof(MEM_TAG, Size) == 32 && offsetof(MEM_TAG, UserAddress) == 40 &&
                  offsetof(MEM_TAG, Heap) == 64 && offsetof(MEM_TAG, FrontGuard) == 72,
              "the in-band tag layout");
static_assert(kMemTagUserOffset == 92 && kMemTagMinFreeSize == 144 && kHeapMinRegionSize == 224, "heap sizes");
#endif

constexpr int kTlsfLevels = 32;

struct HEAP {
    int32_t AutoGrow;
    uint32_t RegionSize;
    void *CallbackParameter;
    HEAP_PAGE_ALLOC_FN PageAlloc;
    HEAP_PAGE_ADDRESS_FN PageAddress;
    HEAP_PAGE_SIZE_FN PageSize;
    HEAP_PAGE_FREE_FN PageFree;
    int32_t Kind;
    uint32_t Aligned;
    uint16_t TagIdCounter;
    uint16_t TimeStamp;
    int32_t UseSeparateInfo;
    int32_t SepTagArrayLength;
    int32_t SepTagArrayUseNum;
    MEM_TAG *SepTagArray;
    MEM_TAG *SepTagUnused;
    int32_t SepHeapMemArrayLength;
    int32_t SepHeapMemArrayUseNum;
    HEAP_MEM_INFO *SepHeapMemArray;
    HEAP_MEM_INFO *SepHeapMemUnused;
    HEAP_MEM_INFO *FirstHeapMem;  // newest region first
    int32_t FreeTagNum;
    int64_t TotalFreeSize;
    MEM_TAG *FirstTag;
    MEM_TAG *LastTag;
    int32_t UseTagNum;
    int64_t TotalUseSize;
    MEM_TAG *UseFirstTag;
    MEM_TAG *UseLastTag;
    TRACED_CRITICAL_SECTION Lock;
    uint32_t TlsfFirstBitmap;
    uint32_t TlsfSecondBitmap[kTlsfLevels];
    MEM_TAG *TlsfFreeList[kTlsfLevels][kTlsfLevels];
    MEM_TAG *FreeFirstTag;  // first fit
    MEM_TAG *FreeLastTag;
    // The source file of the last allocation and the tag name made from it. Allocations name their
    // source file with a text that never changes, and most come from a few files: the name is then
    // copied as it stands.
    const char *LastFile;
    char LastFileTagName[sizeof(MEM_TAG::File)];
};

int InitHeap(HEAP *heap, int kind, int alignment, int autoGrow, unsigned regionSize, void *callbackParameter,
             HEAP_PAGE_ALLOC_FN pageAlloc, HEAP_PAGE_ADDRESS_FN pageAddress, HEAP_PAGE_SIZE_FN pageSize,
             HEAP_PAGE_FREE_FN pageFree, void *firstAddress, unsigned firstSize, int useSeparateInfo,
             int tagCount, MEM_TAG *tagArray, int regionCount, HEAP_MEM_INFO *regionArray);
int AddHeapMemory(HEAP *heap, void *address, unsigned size);
int SubHeapMemory(HEAP *heap, void *address);
void *AllocMemory(HEAP *heap, unsigned size, unsigned alignment, int fromTop, const char *file, int line);
int FreeMemory(void *block, int isTag);
void *ReallocMemory(void *block, int isTag, unsigned newSize, unsigned alignment, const char *file, int line);
unsigned GetAllocSize(void *block, int isTag);
int DumpHeap(HEAP *heap);
void DumpHeapTag(void *block, int isTag);
int SetHeapTimeStamp(HEAP *heap, int value);
int TerminateHeap(HEAP *heap);
// 0 when every structure of the heap agrees, else -1 after logging the first finding.
int HeapErrorCheck(HEAP *heap);

// The tag of a user address: the 4 bytes before the address hold its distance from the tag.
MEM_TAG *GetMemTagOfBlock(void *block);

// The Windows page-memory callbacks.
int WinHeapPageAlloc(void *parameter, PAGE_MEMORY_INFO *info, uint32_t size);
int WinHeapPageFree(void *parameter, PAGE_MEMORY_INFO *info);
void *WinHeapPageAddress(void *parameter, PAGE_MEMORY_INFO *info);
uint32_t WinHeapPageSize(void *parameter, PAGE_MEMORY_INFO *info);
// Ends the process after detected heap damage, without touching the heap again.
[[noreturn]] void WinStopOnHeapDamage();

}  // namespace Ruvio
