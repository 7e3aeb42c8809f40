// The rows of a command checked on the threads of a pool (pool.h), each
// agent's stream on one of them, and what each row gives handed back in
// row order: what run --jobs is, and what no command sees the inside of.
#ifndef VEMCTH_TOOL_WORKERS_H_
#define VEMCTH_TOOL_WORKERS_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/pool.h"
#include "check/session.h"
#include "input/rows.h"

// The rows, each checked where its agent's stream is: with one job on the
// main session itself, row by row; with more, on a pool of workers started
// once for the command, each a session of its own (its own agent and
// predicates) over the one threshold file the main session loaded, and each
// agent's rows one worker's (by a hash of its agent key), in order. The rows
// go in chunks (of Rows::kChunkRows rows, or with one reading ranges of the
// file) through a ring of slots: where the file lets its chunks be read
// apart, the workers read them, each the chunks dealt to it a round ahead of
// the checking, and each chunk's rows are numbered once those before it are
// read; else (rows taken in time order through an index, or line ends that
// do not tell records apart) the main thread reads them one after another. What each
// row gives comes back here and is handed on in row order, so the output is
// that of one job. Threads: the workers touch a slot only under `mutex_`'s
// rules below; the main session is not touched while a pass runs.
class Workers {
 public:
  // A worker for each of `pool`'s threads when it has more than one; else
  // none. False with a one-line reason when a worker's session cannot be prepared.
  // Each worker is prepared for `needs` (the situations, the threshold file,
  // the agent and time columns), typed as `main`'s rows are.
  bool Start(Needs needs, Session& main, Pool* pool, std::string* error) {
    if (pool->size() <= 1) return true;
    pool_ = pool;
    if (!main.ReadyToShare()) return Refuse(main.error(), error);
    needs.columnsOf = &main.agent;  // a worker reads each handed row's time from its texts
    for (size_t w = 0; w < pool->size(); ++w) {
      auto worker = std::make_unique<Session>(nullptr, main.file());
      if (!worker->Prepare(needs)) return Refuse(worker->error(), error);
      workers_.push_back(std::move(worker));
      readers_.push_back(std::make_unique<ChunkReader>());
    }
    return true;
  }

  // Whether the rows are checked on the main session itself.
  bool None() const { return workers_.empty(); }
  // The sessions the rows are checked on: the workers', or `main` itself.
  std::vector<const Session*> Checking(const Session& main) const {
    std::vector<const Session*> sessions;
    for (const std::unique_ptr<Session>& worker : workers_) sessions.push_back(worker.get());
    if (sessions.empty()) sessions.push_back(&main);
    return sessions;
  }

  // Reads `main`'s rows from the start; for each, `each(session)` runs on the
  // session that checks its agent's rows, with the row current there, and
  // returns what the row gives, which `emit` receives here with the row's
  // number, in row order.
  template <typename Each, typename Emit>
  bool ForRows(Session& main, const Each& each, const Emit& emit, std::string* error) {
    using Given = decltype(each(main));
    Rows& rows = main.rows();
    error->clear();
    if (!rows.Rewind(error)) return false;
    if (workers_.empty()) {
      while (rows.Next(error)) emit(rows.number(), each(main));
      return error->empty();
    }
    rows.Checking();
    Pass<Given> pass(workers_.size(), rows.Chunks());
    pool_->Begin([this, &pass, &main, &rows, &each](size_t w) { Work(&pass, w, main, rows, each); });
    std::exception_ptr thrown;  // storage that ran out on a worker, or here
    bool ok = false;
    try {
      ok = Hand(&pass, main, emit, &thrown, error);
    } catch (...) {
      thrown = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!ok) pass.abandoned = true;
    }
    changed_.notify_all();
    pool_->Wait();
    if (thrown) std::rethrow_exception(thrown);
    return ok && (!pass.ranged || rows.AsOpened(error));
  }

 private:
  struct Slot {
    std::vector<std::vector<std::string>> texts = std::vector<std::vector<std::string>>(Rows::kChunkRows);
    std::vector<size_t> numbers = std::vector<size_t>(Rows::kChunkRows);
    std::vector<size_t> owner = std::vector<size_t>(Rows::kChunkRows);
    // Per worker, its rows packed one after another (each its index in the
    // chunk, its number of fields, and each field's length and bytes): what
    // the reading thread hands a checking thread, read in one sweep.
    std::vector<std::string> packed;
    size_t n = 0;
    size_t chunk = kNone;  // the chunk it holds, once its rows are in
    size_t checked = 0;    // workers done with it
    // The first row that failed, as read or as checked: why, or what it threw.
    size_t errorAt = kNone;
    std::string error;
    std::exception_ptr thrown;
  };
  template <typename Given>
  struct Pass {
    Pass(size_t workers, size_t ranges)
        : ranged(ranges > 0), chunks(ranged ? ranges : kNone), slots(3 * workers), given(slots.size()) {
      for (auto& g : given) g.resize(workers);
      for (Slot& slot : slots) slot.packed.resize(workers);
    }
    const bool ranged;     // the workers read the chunks; else the main thread
    size_t chunks;         // in all: known from the start when ranged, else once the rows end
    std::vector<Slot> slots;  // chunk k in slot k % size
    // Per slot and worker, what its rows gave in their order: each worker
    // writes a vector of its own, whose header has a cache line of its own
    // too (a row's push writes it), so that no two workers share one.
    struct alignas(64) Gave {
      std::vector<Given> rows;
    };
    std::vector<std::vector<Gave>> given;
    size_t handed = 0;     // chunks handed on, in order
    size_t numbered = 0;   // chunks whose rows are numbered, in order (ranged)
    size_t nextNumber = 1;  // the number of the first row of chunk `numbered`
    bool abandoned = false;  // the main thread stopped: every worker leaves the pass
  };
  static const size_t kNone = static_cast<size_t>(-1);

  // Under the lock, once a chunk is read: numbers the rows of the chunks
  // read one after another from the first not yet numbered, since a chunk's
  // rows' numbers follow from the count of all rows before it.
  template <typename Given>
  static void Number(Pass<Given>* pass) {
    const size_t ring = pass->slots.size();
    while (pass->numbered < pass->chunks) {
      Slot& slot = pass->slots[pass->numbered % ring];
      if (slot.chunk != pass->numbered) return;
      for (size_t i = 0; i < slot.n; ++i) slot.numbers[i] = pass->nextNumber + i;
      pass->nextNumber += slot.n;
      ++pass->numbered;
    }
  }

  // Reads chunk `k` into `slot` (the rows' texts and their workers); outside the lock.
  template <typename Given>
  void Read(Pass<Given>* pass, size_t k, Slot* slot, Session& main, Rows& rows, ChunkReader* reader) {
    slot->error.clear();
    slot->errorAt = kNone;
    slot->thrown = nullptr;
    slot->n = 0;
    try {
      if (pass->ranged) {  // numbered once the chunks before it are read (Number)
        if (!rows.ReadChunk(k, reader, &slot->texts, &slot->n, &slot->error)) slot->errorAt = 0;
        if (slot->numbers.size() < slot->n) slot->numbers.resize(slot->n);
        if (slot->owner.size() < slot->n) slot->owner.resize(slot->n);
      } else {
        while (slot->n < Rows::kChunkRows && rows.NextTexts(&slot->texts[slot->n], &slot->error)) {
          slot->numbers[slot->n++] = rows.number();  // in time order, not always one after another
        }
        if (!slot->error.empty()) slot->errorAt = slot->n;
      }
      std::string key;
      for (std::string& packed : slot->packed) packed.clear();
      for (size_t i = 0; i < slot->n && i < slot->errorAt; ++i) {
        main.AgentKey(slot->texts[i], &key);
        slot->owner[i] = std::hash<std::string>()(key) % workers_.size();
        Pack(static_cast<uint32_t>(i), slot->texts[i], &slot->packed[slot->owner[i]]);
      }
    } catch (...) {
      slot->thrown = std::current_exception();
      slot->errorAt = 0;
    }
  }

  // One worker's share of a pass: it reads the chunks dealt to it (ranged)
  // a round ahead, and checks its agents' rows of every chunk in order.
  template <typename Given, typename Each>
  void Work(Pass<Given>* pass, size_t w, Session& main, Rows& rows, const Each& each) {
    const size_t workers = workers_.size(), ring = pass->slots.size();
    Session& worker = *workers_[w];
    std::vector<std::string> row;  // the row being checked, its storage kept from row to row
    size_t next = w;  // the next chunk this worker reads
    for (size_t k = 0;; ++k) {
      std::unique_lock<std::mutex> lock(mutex_);
      // Its chunks up to a round ahead, as their slots come free; chunk k itself whatever it waits for.
      while (pass->ranged && next < pass->chunks && next <= k + workers) {
        if (next == k) changed_.wait(lock, [&] { return pass->abandoned || pass->handed + ring > k; });
        if (pass->abandoned || pass->handed + ring <= next) break;
        Slot& slot = pass->slots[next % ring];
        lock.unlock();
        Read(pass, next, &slot, main, rows, readers_[w].get());
        lock.lock();
        slot.chunk = next;
        Number(pass);
        next += workers;
        changed_.notify_all();
      }
      changed_.wait(lock, [&] {
        return pass->abandoned || k >= pass->chunks || (pass->slots[k % ring].chunk == k && (!pass->ranged || pass->numbered > k));
      });
      if (pass->abandoned || k >= pass->chunks) return;
      Slot& slot = pass->slots[k % ring];
      std::vector<Given>& given = pass->given[k % ring][w].rows;
      given.clear();
      lock.unlock();
      std::string failed;
      std::exception_ptr thrown;
      size_t failedAt = kNone;
      const std::string& packed = slot.packed[w];
      for (size_t at = 0; at < packed.size();) {
        size_t i = Unpack(packed, &at);
        try {  // a pool's task throws nothing: what storage refuses goes to the main thread
          row.resize(Unpack(packed, &at));
          for (std::string& field : row) {
            size_t length = Unpack(packed, &at);
            field.assign(packed, at, length);
            at += length;
          }
          if (!worker.rows().Put(&worker.agent, &row, slot.numbers[i], &failed)) {
            failedAt = i;
            break;
          }
          given.push_back(each(worker));
        } catch (...) {
          thrown = std::current_exception();
          failedAt = i;
          break;
        }
      }
      lock.lock();
      if (failedAt < slot.errorAt) {
        slot.error = failed;
        slot.thrown = thrown;
        slot.errorAt = failedAt;
      }
      if (++slot.checked == workers) changed_.notify_all();
    }
  }

  // The main thread's share: it reads the chunks when the workers do not,
  // and hands on each chunk's rows in order once every worker checked it.
  template <typename Given, typename Emit>
  bool Hand(Pass<Given>* pass, Session& main, const Emit& emit, std::exception_ptr* thrown, std::string* error) {
    const size_t workers = workers_.size(), ring = pass->slots.size();
    size_t read = 0;  // chunks the main thread read
    std::unique_lock<std::mutex> lock(mutex_);
    while (pass->handed < pass->chunks) {
      Slot& slot = pass->slots[pass->handed % ring];
      if (slot.chunk == pass->handed && slot.checked == workers) {
        lock.unlock();
        if (slot.errorAt != kNone) {
          *thrown = slot.thrown;
          return Refuse(slot.error, error);
        }
        auto& given = pass->given[pass->handed % ring];
        std::vector<size_t> next(workers);  // each worker's next row
        for (size_t i = 0; i < slot.n; ++i) emit(slot.numbers[i], std::move(given[slot.owner[i]].rows[next[slot.owner[i]]++]));
        lock.lock();
        slot.chunk = kNone;
        slot.checked = 0;
        ++pass->handed;
        changed_.notify_all();
      } else if (!pass->ranged && read < pass->chunks && read < pass->handed + ring) {
        Slot& next = pass->slots[read % ring];
        lock.unlock();
        Read(pass, read, &next, main, main.rows(), nullptr);
        lock.lock();
        if (next.n == 0 && next.errorAt == kNone) {  // the rows ended with the chunk before
          pass->chunks = read;
        } else {
          next.chunk = read;
          if (next.n < Rows::kChunkRows || next.errorAt != kNone) pass->chunks = read + 1;
          ++read;
        }
        changed_.notify_all();
      } else {
        changed_.wait(lock);
      }
    }
    return true;
  }

  static bool Refuse(const std::string& why, std::string* error) {
    *error = why;
    return false;
  }
  // Appends row `i` of a chunk, `fields`, to *packed: its index, its number of
  // fields, each field's length and bytes; the room made at once, since a
  // string's appends are calls into the library, one a field.
  static void Pack(uint32_t i, const std::vector<std::string>& fields, std::string* packed) {
    size_t size = 8;
    for (const std::string& field : fields) size += 4 + field.size();
    size_t at = packed->size();
    packed->resize(at + size);
    char* to = &(*packed)[at];
    auto number = [&to](uint32_t n) {
      memcpy(to, &n, 4);
      to += 4;
    };
    number(i);
    number(static_cast<uint32_t>(fields.size()));
    for (const std::string& field : fields) {
      number(static_cast<uint32_t>(field.size()));
      memcpy(to, field.data(), field.size());
      to += field.size();
    }
  }
  static size_t Unpack(const std::string& packed, size_t* at) {
    uint32_t number;
    memcpy(&number, packed.data() + *at, 4);
    *at += 4;
    return number;
  }

  Pool* pool_ = nullptr;
  std::vector<std::unique_ptr<Session>> workers_;  // one a thread of the pool
  std::vector<std::unique_ptr<ChunkReader>> readers_;  // and what it reads chunks with
  std::mutex mutex_;                 // guards the pass's slots and counts
  std::condition_variable changed_;  // any change of them
};

#endif  // VEMCTH_TOOL_WORKERS_H_
