// The ordered block pipeline: blocks reach the consumer in production order whatever order their
// conversions end in, in-flight blocks stay bounded, and the first failure in block order stops it
// with nothing after that block consumed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "parallel/ordered_pipeline.h"

using namespace kv::parallel;

namespace {

struct Block {
  int index = -1;
  std::vector<int> rows;
};

struct Scenario {
  int blocks = 100;
  int fail_convert = -1, fail_convert_late = -1;  // block numbers; the late one fails first in time
  int fail_produce = -1, fail_consume = -1, throw_convert = -1;
  BlockPipelineOptions options;

  std::vector<int> consumed;
  std::atomic<int> produced{0};
  std::atomic<int> max_alive{0};
  std::atomic<int> consumed_count{0};

  std::expected<void, std::string> go() {
    BlockStages<Block, std::string> s;
    s.produce = [&](Block& b) -> std::expected<bool, std::string> {
      const int i = produced.load();
      if (i == fail_produce) return std::unexpected("produce " + std::to_string(i));
      if (i == blocks) return false;
      b.index = i;
      b.rows.assign(10, i);
      produced.store(i + 1);
      int alive = i + 1 - consumed_count;
      for (int m = max_alive.load(); alive > m && !max_alive.compare_exchange_weak(m, alive);) {
      }
      return true;
    };
    s.convert = [&](const Block& b, std::string& out) -> std::expected<void, std::string> {
      // Early blocks convert slowest, so conversions end out of order.
      std::this_thread::sleep_for(std::chrono::microseconds((b.index % 7) * 300));
      if (b.index == fail_convert) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return std::unexpected("convert " + std::to_string(b.index));
      }
      if (b.index == fail_convert_late) return std::unexpected("convert " + std::to_string(b.index));
      if (b.index == throw_convert) throw std::runtime_error("thrown " + std::to_string(b.index));
      out.clear();
      for (int r : b.rows) out += std::to_string(r) + ",";
      return {};
    };
    s.consume = [&](Block& b, std::string& out) -> std::expected<void, std::string> {
      if (b.index == fail_consume) return std::unexpected("consume " + std::to_string(b.index));
      std::string want;
      for (int r = 0; r < 10; ++r) want += std::to_string(b.index) + ",";
      EXPECT_EQ(out, want) << "block " << b.index << " was not converted from its own rows";
      consumed.push_back(b.index);
      ++consumed_count;
      return {};
    };
    return run_block_pipeline(s, options);
  }
};

std::vector<int> upto(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

}  // namespace

TEST(BlockPipeline, ConsumesEveryBlockInOrderWithBoundedBlocksInFlight) {
  for (std::size_t threads : {1u, 2u, 0u}) {
    Scenario r;
    r.blocks = 120;
    r.options.threads = threads;
    r.options.max_in_flight = 4;
    auto done = r.go();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(r.consumed, upto(120)) << threads << " threads";
    EXPECT_LE(r.max_alive.load(), 4);
  }
  Scenario empty;
  empty.blocks = 0;
  EXPECT_TRUE(empty.go());
  EXPECT_TRUE(empty.consumed.empty());
}

TEST(BlockPipeline, FirstFailureInBlockOrderStopsIt) {
  struct Case {
    const char* what;
    int fail_convert, fail_convert_late, fail_produce, fail_consume, throw_convert;
    std::string error;
    int consumed;
  };
  const Case cases[] = {
      {"conversion", 37, -1, -1, -1, -1, "convert 37", 37},
      // Block 40 fails first in time, but block 37 comes first in the output.
      {"two conversions", 37, 40, -1, -1, -1, "convert 37", 37},
      {"producer", -1, -1, 50, -1, -1, "produce 50", 50},
      {"consumer", -1, -1, -1, 12, -1, "consume 12", 12},
      {"exception", -1, -1, -1, -1, 3, "thrown 3", 3},
      {"first block", 0, -1, -1, -1, -1, "convert 0", 0},
  };
  for (const auto& c : cases) {
    Scenario r;
    r.fail_convert = c.fail_convert;
    r.fail_convert_late = c.fail_convert_late;
    r.fail_produce = c.fail_produce;
    r.fail_consume = c.fail_consume;
    r.throw_convert = c.throw_convert;
    r.options.max_in_flight = 8;
    auto done = r.go();
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error(), c.error) << c.what;
    EXPECT_EQ(r.consumed, upto(c.consumed)) << c.what;
    // Production stops soon after the failure: never more than the blocks in flight beyond it.
    EXPECT_LE(r.produced.load(), c.consumed + 1 + 8) << c.what;
  }
}

// Blocks take their place in block order once converted (each placed after all before it, as the
// export places its bytes after those of the blocks before), are finished on the pool, and a
// failed finish stops the pipeline at its block as a failed conversion does.
TEST(BlockPipeline, PlacedInBlockOrderThenFinished) {
  struct Sized {
    int index = -1, size = 0;
    long offset = -1;
    bool finished = false;
  };
  for (int fail_finish : {-1, 45}) {
    SCOPED_TRACE(fail_finish);
    int next = 0;
    long placed_to = 0;
    std::vector<int> consumed;
    BlockStages<Sized, int> s;
    s.produce = [&](Sized& b) -> std::expected<bool, std::string> {
      if (next == 100) return false;
      b = Sized{next++};
      return true;
    };
    s.convert = [&](const Sized& b, int& size) -> std::expected<void, std::string> {
      std::this_thread::sleep_for(std::chrono::microseconds((b.index % 5) * 200));
      size = b.index % 7 + 1;
      return {};
    };
    s.place = [&](Sized& b, int& size) -> std::expected<void, std::string> {
      b.size = size;
      b.offset = placed_to;
      placed_to += size;
      return {};
    };
    s.finish = [&](Sized& b, int&) -> std::expected<void, std::string> {
      std::this_thread::sleep_for(std::chrono::microseconds((7 - b.index % 7) * 200));
      if (b.index == fail_finish) return std::unexpected("finish " + std::to_string(b.index));
      b.finished = b.offset >= 0;
      return {};
    };
    long expected_offset = 0;
    s.consume = [&](Sized& b, int&) -> std::expected<void, std::string> {
      EXPECT_TRUE(b.finished) << "block " << b.index;
      EXPECT_EQ(b.offset, expected_offset) << "block " << b.index;
      expected_offset += b.size;
      consumed.push_back(b.index);
      return {};
    };
    auto done = run_block_pipeline(s, BlockPipelineOptions{.max_in_flight = 6, .threads = 4});
    if (fail_finish < 0) {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(consumed, upto(100));
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), "finish 45");
      EXPECT_EQ(consumed, upto(45));
    }
  }
}

// A block may go through its steps in parts: each part is converted, placed, finished and
// consumed before any later block is placed or consumed, the parts of a block in turn; a failure
// in a part stops the pipeline there, as a failed block does.
TEST(BlockPipeline, BlockInPartsKeepsItsPlace) {
  struct Parted {
    int index = -1, part = 0, parts = 1;
    long offset = -1;
  };
  struct Case {
    const char* what;
    unsigned threads;
    std::string fail_convert, fail_consume;  // "block.part"
    std::string error;
    std::size_t consumed;  // parts consumed before the failure (all when no failure)
  };
  // Block i comes in i % 4 + 1 parts: 40 blocks make 100 parts.
  const Case cases[] = {
      {"one thread", 1, "", "", "", 100},
      {"four threads", 4, "", "", "", 100},
      {"every core", 0, "", "", "", 100},
      {"a later part fails to convert", 4, "7.2", "", "convert 7.2", 18},
      {"a first part fails to convert", 4, "7.0", "", "convert 7.0", 16},
      {"a part fails to be consumed", 4, "", "11.1", "consume 11.1", 27},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int next = 0;
    long placed_to = 0;
    std::vector<std::string> consumed;
    BlockStages<Parted, std::string> s;
    auto name = [](const Parted& b) { return std::to_string(b.index) + "." + std::to_string(b.part); };
    s.produce = [&](Parted& b) -> std::expected<bool, std::string> {
      if (next == 40) return false;
      b = Parted{next, 0, next % 4 + 1};
      ++next;
      return true;
    };
    s.convert = [&](const Parted& b, std::string& out) -> std::expected<void, std::string> {
      std::this_thread::sleep_for(std::chrono::microseconds((b.index % 5) * 200));
      if (name(b) == c.fail_convert) return std::unexpected("convert " + name(b));
      out = name(b);
      return {};
    };
    s.more = [](const Parted& b) { return b.part + 1 < b.parts; };
    s.place = [&](Parted& b, std::string& out) -> std::expected<void, std::string> {
      EXPECT_EQ(out, name(b));
      b.offset = placed_to++;
      return {};
    };
    s.consume = [&](Parted& b, std::string& out) -> std::expected<void, std::string> {
      if (name(b) == c.fail_consume) return std::unexpected("consume " + name(b));
      EXPECT_EQ(out, name(b)) << "a part was not converted from its own rows";
      EXPECT_EQ(b.offset, static_cast<long>(consumed.size())) << name(b) << " was placed out of order";
      consumed.push_back(out);
      ++b.part;  // the next part, if any
      return {};
    };
    auto done = run_block_pipeline(s, BlockPipelineOptions{.max_in_flight = 5, .threads = c.threads});
    std::vector<std::string> want;
    for (int i = 0; i < 40; ++i)
      for (int p = 0; p < i % 4 + 1; ++p) want.push_back(std::to_string(i) + "." + std::to_string(p));
    want.resize(c.consumed);
    EXPECT_EQ(consumed, want);
    if (c.error.empty()) {
      EXPECT_TRUE(done) << done.error();
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), c.error);
    }
  }
}
