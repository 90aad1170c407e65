// Why the engine's private classes: through the public API an array element
// costs a property call each (about 100 ns), and a Float64Array reads back in
// a script loop at half the speed of a plain Array. Here the new Array gets
// its element storage at once and the numbers are written straight into it.
//
// The collector returns the pages of every large storage it frees to the
// system, so each fresh one costs a page fault per 4 KB, more than the whole
// rest of the work. So the storage of Arrays the script has dropped is kept
// (16 MB, or one larger storage, at most) and handed to the next Array of the
// same size, and a collection is asked for after every few megabytes of
// Arrays (or as much as is alive, if more), which also keeps the memory of a
// long loop bounded: the collector counts large storage in no limit of its own.
//
// The headers are those of exactly the installed Qt version (the build checks
// they are there); nothing else in the program uses them.
#include "scripting/JsNumberArray.h"

#include <QJSEngine>

#include <private/qjsvalue_p.h>
#include <private/qv4arraydata_p.h>
#include <private/qv4arrayobject_p.h>
#include <private/qv4engine_p.h>
#include <private/qv4mm_p.h>
#include <private/qv4persistent_p.h>
#include <private/qv4scopedvalue_p.h>

#include <algorithm>
#include <vector>

namespace tarvex {

namespace {

constexpr size_t kCollectEvery = size_t(4) << 20; // bytes of Arrays made between collections, at least
constexpr size_t kPoolBytes = size_t(16) << 20;   // storage kept for reuse at most

// The element count the engine's own growth gives storage for n elements.
uint SizeClass(uint n) {
    uint alloc = 8;
    while (alloc < n && alloc < (1u << 31)) alloc *= 2;
    return alloc;
}

} // namespace

struct NumberArrays::Pool {
    struct Slot {
        QV4::PersistentValue storage; // a SimpleArrayData, alive while kept here
        QV4::WeakValue user;          // the Array it was last given to
        uint alloc = 0;
    };
    QV4::ExecutionEngine* v4 = nullptr;
    std::vector<std::unique_ptr<Slot>> kept;
    size_t pooledBytes = 0;
    size_t sinceCollection = 0;
    size_t collectAfter = kCollectEvery;

    void Drop(size_t k) {
        pooledBytes -= size_t(kept[k]->alloc) * sizeof(QV4::Value);
        kept.erase(kept.begin() + ptrdiff_t(k));
    }

    // Storage of `alloc` elements no live object uses any more, or null.
    Slot* Free(uint alloc) {
        for (size_t k = 0; k < kept.size(); ++k) {
            Slot& s = *kept[k];
            if (s.alloc != alloc || !s.user.isUndefined()) continue;
            // The script may have changed the old Array's storage in place
            // (shift moves its offset; some calls change its type).
            auto* d = static_cast<QV4::Heap::SimpleArrayData*>(s.storage.valueRef()->heapObject());
            if (d && d->type == QV4::Heap::ArrayData::Simple && !d->attrs && d->values.alloc == alloc) return &s;
            Drop(k--);
        }
        return nullptr;
    }

    // Makes room for `bytes` more by dropping storage of other sizes no one
    // uses. One storage larger than the limit may be kept on its own.
    bool Room(size_t bytes) {
        const size_t limit = std::max(kPoolBytes, bytes);
        for (size_t k = kept.size(); k-- > 0 && pooledBytes + bytes > limit;) {
            if (kept[k]->user.isUndefined()) Drop(k);
        }
        return pooledBytes + bytes <= limit;
    }
};

NumberArrays::NumberArrays(QJSEngine& engine) : pool_(std::make_unique<Pool>()) { pool_->v4 = engine.handle(); }

NumberArrays::~NumberArrays() = default;

QJSValue NumberArrays::Make(int64_t count, const NumberFill& fill) {
    Pool& p = *pool_;
    QV4::ExecutionEngine* v4 = p.v4;
    QV4::Scope scope(v4);
    QV4::ScopedArrayObject array(scope, v4->newArrayObject());
    if (count <= 0) return QJSValuePrivate::fromReturnedValue(array.asReturnedValue());

    const uint n = uint(count);
    const uint alloc = SizeClass(n);
    const size_t bytes = size_t(alloc) * sizeof(QV4::Value);
    p.sinceCollection += bytes;
    if (p.sinceCollection > p.collectAfter) {
        // `array` is on the engine's stack, so it stays. The next collection
        // waits for as much again as is alive now besides the kept storage:
        // a script that holds much is not slowed by collections that find
        // little.
        QV4::MemoryManager* mm = v4->memoryManager;
        mm->runGC();
        p.sinceCollection = 0;
        const size_t alive = mm->getUsedMem() + mm->getLargeItemsMem();
        p.collectAfter = std::max(kCollectEvery, alive - std::min(alive, p.pooledBytes));
    }

    Pool::Slot* slot = p.Free(alloc);
    QV4::Heap::SimpleArrayData* data;
    if (slot) {
        data = static_cast<QV4::Heap::SimpleArrayData*>(slot->storage.valueRef()->heapObject());
        data->offset = 0;
        data->values.size = 0;
        array->d()->arrayData.set(v4, data);
        // What the last user left past the new length is never read, but
        // would keep objects it refers to alive.
        for (uint i = n; i < alloc; ++i) data->values.values[i] = QV4::Value::emptyValue();
    } else {
        array->arrayReserve(n);
        data = static_cast<QV4::Heap::SimpleArrayData*>(array->d()->arrayData.get());
        Q_ASSERT(data && data->type == QV4::Heap::ArrayData::Simple && data->offset == 0 && data->values.alloc >= n);
        if (data->values.alloc == alloc && p.Room(bytes)) {
            p.kept.push_back(std::make_unique<Pool::Slot>());
            slot = p.kept.back().get();
            slot->storage.set(v4, data);
            slot->alloc = alloc;
            p.pooledBytes += bytes;
        }
    }

    // The values come in blocks small enough to stay in the cache, and are
    // then stored as the engine's numbers (no write barrier: a number refers
    // to no object). Nothing allocates in between, so no collection sees the
    // storage half filled.
    QV4::Value* to = data->values.values;
    constexpr int64_t kBlock = 4096;
    double block[kBlock];
    for (int64_t first = 0; first < count; first += kBlock) {
        const int64_t m = std::min(kBlock, count - first);
        fill(first, m, block);
        for (int64_t i = 0; i < m; ++i) to[first + i] = QV4::Value::fromDouble(block[i]);
    }
    data->values.size = n;
    array->setArrayLengthUnchecked(n);
    if (slot) slot->user.set(v4, array->d());
    return QJSValuePrivate::fromReturnedValue(array.asReturnedValue());
}

} // namespace tarvex
