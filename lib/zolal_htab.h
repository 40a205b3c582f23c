// The chained hash table of the available list (and of any other caller
// that maps a key to the values added under it, in the order they were
// added): a fixed number of buckets, each a chain of keys with their
// values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

template <class Key, class Value, class Hash, class Equal>
class zolalHashTable {
  public:
    explicit zolalHashTable(size_t buckets) : buckets_(buckets ? buckets : 1) {}

    // Adds v under k: to the values of an equal key, or as a new key.
    void add(const Key &k, const Value &v) {
        std::vector<Entry> &chain = buckets_[bucket(k)];
        for (Entry &e : chain) {
            if (Equal{}(e.key, k)) {
                e.values.push_back(v);
                return;
            }
        }
        chain.push_back(Entry{k, {v}});
    }

    // The values under k in the order they were added, or NULL; the key as
    // stored in *stored when asked.
    const std::vector<Value> *get(const Key &k, const Key **stored = nullptr) const {
        for (const Entry &e : buckets_[bucket(k)]) {
            if (Equal{}(e.key, k)) {
                if (stored)
                    *stored = &e.key;
                return &e.values;
            }
        }
        return nullptr;
    }

    size_t bucketCount() const { return buckets_.size(); }

  private:
    struct Entry {
        Key key;
        std::vector<Value> values;
    };
    size_t bucket(const Key &k) const { return (uint32_t)Hash{}(k) % buckets_.size(); }
    std::vector<std::vector<Entry>> buckets_;
};
