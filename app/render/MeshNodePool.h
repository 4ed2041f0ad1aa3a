/*
 * Keeps finished tree nodes in a free list, so that taking one can be a reset instead of an
 * allocation. acquireNode hands a node out as a shared_ptr whose deleter, run when the last owner
 * lets go, sends the node back to the list from a background task. acquireNode also starts a
 * refill when the list runs short, and one mutex guards both the list and the refilling flag that
 * keeps refills from piling up.
 */
#pragma once

#include "render/MeshNode.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <mutex>
#include <vector>

class IMeshNodePool
{
public:
    virtual ~IMeshNodePool() = default;
    virtual std::shared_ptr<MeshNode> acquireNode(int x, int y, int width, int height, int maxX,
                                                  int maxY, int depth, int level) = 0;
    virtual void fill(int count, bool flag = false) = 0;
};

// Thread-safe pool of ready-made nodes, filled in the background. The free
// list lives in a shared state so that fill and return tasks still in flight
// when the pool goes away never reach freed memory: a node returned after
// the pool's end is simply deleted.
template <typename Node>
class MeshNodePool : public IMeshNodePool
{
public:
    MeshNodePool(int initialCount, int refillSize)
        : state(std::make_shared<State>()), refill(refillSize)
    {
        std::shared_ptr<State> s = state;
        // Set before the task is queued, so an acquireNode call that finds the list still empty
        // builds its own node and does not start a second fill.
        state->refilling = true;
        (void)QtConcurrent::run(QThreadPool::globalInstance(),
                                [s, initialCount] { State::fillState(*s, initialCount); });
    }
    ~MeshNodePool() override = default; // the last task holding the state frees it

    MeshNodePool(const MeshNodePool&) = delete;
    MeshNodePool& operator=(const MeshNodePool&) = delete;

    // The count is checked before a node is taken: with refill at 100, a call that finds 100 nodes
    // starts nothing and leaves 99, and the next call starts a refill. An empty list does not
    // block the caller, who gets a newly built node.
    std::shared_ptr<MeshNode> acquireNode(int x, int y, int width, int height, int maxX, int maxY,
                                          int depth, int level) override
    {
        std::unique_ptr<Node> node;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (int(state->freeList.size()) < refill && !state->refilling) {
                state->refilling = true;
                std::shared_ptr<State> s = state;
                const int count = refill;
                (void)QtConcurrent::run(QThreadPool::globalInstance(),
                                        [s, count] { State::fillState(*s, count); });
            }
            if (!state->freeList.empty()) {
                node = std::move(state->freeList.back());
                state->freeList.pop_back();
            }
        }
        if (!node)
            node = std::make_unique<Node>();
        node->reset(this, x, y, width, height, maxX, maxY, depth, level);
        return createManagedNode(node.release());
    }

    // Builds the nodes on the calling thread, so they are in the list on return.
    void fill(int count, bool flag = false) override
    {
        Q_UNUSED(flag);
        State::fillState(*state, count);
    }

    size_t freeCount() const
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->freeList.size();
    }
    bool isRefilling() const
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->refilling;
    }

private:
    struct State
    {
        mutable std::mutex mutex;
        std::vector<std::unique_ptr<Node>> freeList;
        bool refilling = false;

        static void fillState(State& s, int count)
        {
            std::vector<std::unique_ptr<Node>> made;
            // A negative count would turn into a huge size_t here; clamped to 0, it reserves
            // nothing and the loop makes nothing.
            made.reserve(size_t(std::max(count, 0)));
            for (int i = 0; i < count; ++i)
                made.push_back(std::make_unique<Node>());
            // The nodes are built before the lock is taken, so acquireNode waits only while
            // pointers are moved.
            std::lock_guard<std::mutex> lock(s.mutex);
            for (auto& n : made)
                s.freeList.push_back(std::move(n));
            s.refilling = false;
        }
    };

    std::shared_ptr<MeshNode> createManagedNode(Node* node)
    {
        std::weak_ptr<State> weak = state;
        return std::shared_ptr<MeshNode>(node, [weak](MeshNode* raw) {
            Node* typed = static_cast<Node*>(raw);
            (void)QtConcurrent::run(QThreadPool::globalInstance(), [weak, typed] {
                if (std::shared_ptr<State> s = weak.lock()) {
                    typed->children.clear(); // children return on their own
                    std::lock_guard<std::mutex> lock(s->mutex);
                    s->freeList.emplace_back(typed);
                } else {
                    delete typed;
                }
            });
        });
    }

    std::shared_ptr<State> state;
    int refill = 100;
};
