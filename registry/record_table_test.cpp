// The registry's open-addressing table against a std::map, through growth and erasures inside
// colliding runs.
#include "registry/record_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

static_assert(sizeof(void*) == 4);

namespace varnel {
namespace {

TEST(RecordTable, HasAtLeastTheRequestedSlots) {
  struct Case {
    size_t requested, slots;
  };
  for (Case c : {Case{1, 2}, Case{2, 2}, Case{3, 4}, Case{10007, 16384}, Case{16384, 16384}}) {
    RecordTable table(c.requested);
    EXPECT_EQ(table.SlotCount(), c.slots) << c.requested;
    EXPECT_EQ(table.Size(), 0u);
  }
}

// Random binds and erasures on a table that starts tiny, so that runs collide, wrap around the
// end and are cut by erasures while the table doubles under them. Frame-like references (a
// slot index above the tag, a generation on top) as well as arbitrary ones.
TEST(RecordTable, RandomInsertsAndErasuresMatchAMap) {
  for (bool frame_like : {true, false}) {
    SCOPED_TRACE(frame_like);
    std::mt19937 random(frame_like ? 11 : 12);
    std::vector<HandleRecord> records(3000);
    for (size_t i = 0; i < records.size(); ++i) {
      records[i].reference = frame_like ? (static_cast<uint32_t>(1 + i % 5) << 23) | (static_cast<uint32_t>(i) << 2) | 1
                                        : static_cast<uint32_t>(random());
    }
    RecordTable table(2);
    std::map<uint32_t, HandleRecord*> model;
    for (int step = 0; step < 40000; ++step) {
      HandleRecord* r = &records[random() % records.size()];
      bool present = model.count(r->reference) != 0;
      // Mostly inserts early on, mostly erasures later, so the table both fills and drains.
      bool insert = random() % 100 < (step < 20000 ? 70u : 30u);
      if (insert && !present) {
        table.Insert(r);
        model[r->reference] = r;
      } else if (!insert) {
        table.Erase(r->reference);
        model.erase(r->reference);
      }
      if (step % 97 == 0 || step == 39999) {
        ASSERT_EQ(table.Size(), model.size()) << "step " << step;
        EXPECT_LE(table.Size() * 2, table.SlotCount());
        for (const HandleRecord& each : records) {
          auto m = model.find(each.reference);
          ASSERT_EQ(table.Find(each.reference), m == model.end() ? nullptr : m->second)
              << "step " << step << " reference " << each.reference;
        }
      }
    }
  }
}

TEST(RecordTable, EraseOfAnAbsentReferenceChangesNothing) {
  HandleRecord a{5, nullptr, nullptr, 1}, b{9, nullptr, nullptr, 1};
  RecordTable table(4);
  table.Insert(&a);
  table.Insert(&b);
  table.Erase(13);
  EXPECT_EQ(table.Size(), 2u);
  EXPECT_EQ(table.Find(5), &a);
  EXPECT_EQ(table.Find(9), &b);
  EXPECT_EQ(table.Find(13), nullptr);
}

}  // namespace
}  // namespace varnel
