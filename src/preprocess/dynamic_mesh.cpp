#include "preprocess/dynamic_mesh.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "mesh/edge_keys.hpp"
#include "parallel/pool.hpp"

namespace quorvane {

namespace {

[[noreturn]] void broken(const std::string& what) { throw std::logic_error("editable mesh: " + what); }

// Slots of the seen-corner table a thread keeps between large-fan queries
// (64 KiB).
constexpr std::size_t kKeptTableSlots = std::size_t{1} << 14;

// Scratch lists of the calling thread, reused so that queries and operations
// do not allocate once they have grown. They hold one fan's neighbours, so
// they stay small but for a vertex of a huge fan.
std::vector<uint32_t>& scratch_a() {
    thread_local std::vector<uint32_t> list;
    return list;
}
std::vector<uint32_t>& scratch_b() {
    thread_local std::vector<uint32_t> list;
    return list;
}

}  // namespace

// ---------------------------------------------------------------- building

EditableMesh build_editable_mesh(const TriMesh& mesh, std::span<const VertexPair> feature_edges) {
    EditableMesh out;
    const std::size_t n = mesh.positions.size();
    out.positions = mesh.positions;
    out.triangles = mesh.triangles;
    out.incident.resize(n);
    out.corner_flags.assign(n, 0);
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        for (const uint32_t c : mesh.triangles[t]) {
            if (c >= n)
                throw std::out_of_range("build_editable_mesh: triangle " + std::to_string(t) + " names vertex " +
                                        std::to_string(c) + ", of " + std::to_string(n) + " vertices");
            out.incident[c].push_back(t);
        }
    }
    for (const auto& [a, b] : feature_edges) out.features.insert(a, b);
    out.live_triangles = mesh.triangles.size();
    for (uint32_t v = 0; v < n; ++v) classify_corner(out, v);
    return out;
}

EditableMesh compact_editable_mesh(const EditableMesh& mesh) {
    EditableMesh out;
    FirstUseRenumbering renumber(mesh.positions.size());
    std::vector<uint32_t> old_index;  // per new vertex
    out.triangles.reserve(mesh.live_triangles);
    for (const Triangle& t : mesh.triangles) {
        if (t[0] == kNone) continue;
        Triangle mapped;
        for (int k = 0; k < 3; ++k) {
            const std::size_t before = out.positions.size();
            mapped[k] = renumber.map(t[k], mesh.positions[t[k]], out.positions);
            if (out.positions.size() != before) old_index.push_back(t[k]);
        }
        out.triangles.push_back(mapped);
    }
    const std::size_t n = out.positions.size();
    out.incident.resize(n);
    for (uint32_t t = 0; t < out.triangles.size(); ++t)
        for (const uint32_t c : out.triangles[t]) out.incident[c].push_back(t);
    out.corner_flags.resize(n);
    for (std::size_t v = 0; v < n; ++v) out.corner_flags[v] = mesh.corner_flags[old_index[v]];
    mesh.features.for_each([&](uint32_t a, uint32_t b) {
        if (a >= mesh.positions.size() || b >= mesh.positions.size()) return;
        const uint32_t ma = renumber.lookup(a);
        const uint32_t mb = renumber.lookup(b);
        if (ma != kNone && mb != kNone) out.features.insert(ma, mb);
    });
    out.live_triangles = out.triangles.size();
    return out;
}

MeshWithFeatures editable_mesh_to_tri_mesh(EditableMesh&& mesh) {
    MeshWithFeatures out;
    FirstUseRenumbering renumber(mesh.positions.size());
    out.mesh.triangles.reserve(mesh.live_triangles);
    for (const Triangle& t : mesh.triangles) {
        if (t[0] == kNone) continue;
        Triangle mapped;
        for (int k = 0; k < 3; ++k) mapped[k] = renumber.map(t[k], mesh.positions[t[k]], out.mesh.positions);
        out.mesh.triangles.push_back(mapped);
    }
    mesh.features.for_each([&](uint32_t a, uint32_t b) {
        if (a >= mesh.positions.size() || b >= mesh.positions.size()) return;
        const uint32_t ma = renumber.lookup(a);
        const uint32_t mb = renumber.lookup(b);
        if (ma != kNone && mb != kNone) out.features.emplace_back(ma, mb);
    });
    edge_keys::sort_by_key(out.features, [](const VertexPair& e) { return edge_keys::directed(e.first, e.second); });
    mesh = EditableMesh{};
    return out;
}

std::optional<std::string> check_editable_mesh(const EditableMesh& mesh) {
    const std::size_t n = mesh.positions.size();
    if (mesh.incident.size() != n || mesh.corner_flags.size() != n)
        return "the per-vertex lists have " + std::to_string(mesh.incident.size()) + " and " +
               std::to_string(mesh.corner_flags.size()) + " entries for " + std::to_string(n) + " vertices";
    uint64_t live = 0;
    for (uint32_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle& tri = mesh.triangles[t];
        const bool removed = tri[0] == kNone || tri[1] == kNone || tri[2] == kNone;
        if (removed) {
            if (tri[0] != kNone || tri[1] != kNone || tri[2] != kNone)
                return "triangle " + std::to_string(t) + " is only partly marked removed";
            continue;
        }
        ++live;
        for (int k = 0; k < 3; ++k) {
            if (tri[k] >= n) return "triangle " + std::to_string(t) + " names vertex " + std::to_string(tri[k]);
            const uint32_t uses = static_cast<uint32_t>((tri[0] == tri[k]) + (tri[1] == tri[k]) + (tri[2] == tri[k]));
            const auto& list = mesh.incident[tri[k]];
            const auto listed = static_cast<uint32_t>(std::count(list.begin(), list.end(), t));
            if (listed != uses)
                return "triangle " + std::to_string(t) + " is listed " + std::to_string(listed) +
                       " times at its corner " + std::to_string(tri[k]) + ", which it uses " + std::to_string(uses) +
                       " times";
        }
    }
    if (live != mesh.live_triangles)
        return "the live count is " + std::to_string(mesh.live_triangles) + " but " + std::to_string(live) +
               " triangles are live";
    for (uint32_t v = 0; v < n; ++v) {
        for (const uint32_t t : mesh.incident[v]) {
            if (t >= mesh.triangles.size()) return "vertex " + std::to_string(v) + " lists a missing triangle";
            if (!triangle_has(mesh.triangles[t], v))
                return "vertex " + std::to_string(v) + " lists triangle " + std::to_string(t) +
                       ", which does not use it";
        }
    }
    std::optional<std::string> fault;
    mesh.features.for_each([&](uint32_t a, uint32_t b) {
        if (!fault && (b >= n || a == b))
            fault = "feature edge (" + std::to_string(a) + ", " + std::to_string(b) + ") is not an edge of two vertices";
    });
    return fault;
}

namespace detail {
void expect_consistent(const EditableMesh& mesh, const char* after) {
    if (auto fault = check_editable_mesh(mesh)) broken(std::string("after ") + after + ": " + *fault);
}
}  // namespace detail

// ---------------------------------------------------------------- queries

Vec3 area_vector(const EditableMesh& mesh, const Triangle& corners) {
    const std::size_t n = mesh.positions.size();
    if (corners[0] >= n || corners[1] >= n || corners[2] >= n) broken("area vector of a triangle with a missing corner");
    const Vec3& p0 = mesh.positions[corners[0]];
    return cross(mesh.positions[corners[1]] - p0, mesh.positions[corners[2]] - p0) * 0.5;
}

Vec3 vertex_normal(const EditableMesh& mesh, uint32_t v) {
    Vec3 sum;
    for (const uint32_t t : mesh.incident[v]) sum += area_vector(mesh, mesh.triangles[t]);
    return normalize_or_zero(sum);
}

void vertex_neighbours(const EditableMesh& mesh, uint32_t v, std::vector<uint32_t>& out) {
    // At most two new neighbours per triangle: size the list once, fill it
    // through a raw pointer and cut it to the count found.
    const IndexList& fan = mesh.incident[v];
    out.resize(3 * static_cast<std::size_t>(fan.size()));
    uint32_t* items = out.data();
    std::size_t count = 0;
    if (fan.size() > 24) {
        // A large fan (decimation piles triangles onto feature vertices): mark
        // seen corners in an open table sized to the fan instead of searching
        // the list. The thread keeps the table of a usual large fan; that of a
        // huge one is freed on return, so the table a thread holds after a
        // run never passes kKeptTableSlots (it used to hold one entry per
        // vertex of the largest mesh it had seen).
        const std::size_t slots = std::bit_ceil(2 * out.size());
        const int shift = 64 - std::countr_zero(slots);
        thread_local std::vector<uint32_t> kept;
        std::vector<uint32_t> huge;
        std::vector<uint32_t>& table = slots <= kKeptTableSlots ? kept : huge;
        table.assign(slots, kNone);
        for (const uint32_t t : fan) {
            for (const uint32_t c : mesh.triangles[t]) {
                if (c == v) continue;
                std::size_t slot = static_cast<std::size_t>((uint64_t{c} * 0x9E3779B97F4A7C15ull) >> shift);
                while (table[slot] != kNone && table[slot] != c) slot = (slot + 1) & (slots - 1);
                if (table[slot] == c) continue;
                table[slot] = c;
                items[count++] = c;
            }
        }
        out.resize(count);
        return;
    }
    for (const uint32_t t : fan) {
        for (const uint32_t c : mesh.triangles[t]) {
            if (c == v) continue;
            std::size_t i = 0;
            while (i < count && items[i] != c) ++i;
            if (i == count) items[count++] = c;
        }
    }
    out.resize(count);
}

std::vector<uint32_t> vertex_neighbours(const EditableMesh& mesh, uint32_t v) {
    std::vector<uint32_t> out;
    vertex_neighbours(mesh, v, out);
    return out;
}

uint32_t neighbour_count(const EditableMesh& mesh, uint32_t v) {
    const IndexList& fan = mesh.incident[v];
    if (fan.size() > 24) {
        std::vector<uint32_t>& list = scratch_a();
        vertex_neighbours(mesh, v, list);
        return static_cast<uint32_t>(list.size());
    }
    // The usual fan: count distinct corners in a list on the stack.
    uint32_t items[64];
    uint32_t count = 0;
    for (const uint32_t t : fan) {
        for (const uint32_t c : mesh.triangles[t]) {
            if (c == v) continue;
            uint32_t i = 0;
            while (i < count && items[i] != c) ++i;
            if (i == count) items[count++] = c;
        }
    }
    return count;
}

bool is_interior_vertex(const EditableMesh& mesh, uint32_t v) {
    return neighbour_count(mesh, v) == mesh.incident[v].size();
}

void feature_neighbours(const EditableMesh& mesh, uint32_t v, std::vector<uint32_t>& out) {
    out.clear();
    if (mesh.features.empty()) return;
    vertex_neighbours(mesh, v, out);
    std::erase_if(out, [&](uint32_t w) { return !mesh.features.contains(v, w); });
}

std::vector<uint32_t> feature_neighbours(const EditableMesh& mesh, uint32_t v) {
    std::vector<uint32_t> out;
    feature_neighbours(mesh, v, out);
    return out;
}

uint32_t feature_degree(const EditableMesh& mesh, uint32_t v) {
    if (mesh.features.empty()) return 0;
    std::vector<uint32_t>& list = scratch_b();
    vertex_neighbours(mesh, v, list);
    uint32_t degree = 0;
    for (const uint32_t w : list) degree += mesh.features.contains(v, w) ? 1 : 0;
    return degree;
}

std::vector<VertexPair> unique_edges(const EditableMesh& mesh) {
    // Vertex by vertex, the edges whose smaller end it is: every such edge
    // lies on a triangle of its fan, so the fans give each edge once, in
    // ascending order, without sorting the whole edge list. Runs of vertices
    // go to the pool and their lists are joined in vertex order.
    const uint32_t n = static_cast<uint32_t>(mesh.incident.size());
    return parallel::concat_ordered<VertexPair>(
        0, n, 1024, [&mesh](std::size_t lo, std::size_t hi, std::vector<VertexPair>& edges) {
            edges.reserve(3 * (hi - lo) + 3);
            std::vector<uint32_t> larger;
            for (auto a = static_cast<uint32_t>(lo); a < hi; ++a) {
                larger.clear();
                for (const uint32_t t : mesh.incident[a]) {
                    const Triangle& tri = mesh.triangles[t];
                    for (int k = 0; k < 3; ++k) {
                        const uint32_t x = tri[k], y = tri[(k + 1) % 3];
                        if (x == a && y >= a) larger.push_back(y);
                        else if (y == a && x > a) larger.push_back(x);
                    }
                }
                std::sort(larger.begin(), larger.end());
                const auto end = std::unique(larger.begin(), larger.end());
                for (auto it = larger.begin(); it != end; ++it) edges.emplace_back(a, *it);
            }
        });
}

double smallest_angle(const EditableMesh& mesh, const Triangle& corners) {
    // The arc cosine falls as its argument grows, so the smallest corner is
    // that of the largest cosine and one arc cosine gives it. A NaN cosine
    // never wins; with all three NaN there is no angle (infinity). The sides
    // are unit vectors from each corner to the next: corner k lies between
    // side k and side k + 2 taken backwards, and negating a difference, a
    // unit vector or a dot product is exact.
    Vec3 sides[3];
    for (int k = 0; k < 3; ++k)
        sides[k] = normalize_or_zero(mesh.positions[corners[(k + 1) % 3]] - mesh.positions[corners[k]]);
    double largest = NAN;
    for (int k = 0; k < 3; ++k) {
        const double cosine = std::clamp(-dot(sides[k], sides[(k + 2) % 3]), -1.0, 1.0);
        if (cosine > largest || std::isnan(largest)) largest = cosine;
    }
    return std::isnan(largest) ? std::numeric_limits<double>::infinity() : std::acos(largest);
}

void classify_corner(EditableMesh& mesh, uint32_t v) {
    std::vector<uint32_t>& f = scratch_b();
    feature_neighbours(mesh, v, f);
    uint8_t flag = 0;
    if (f.size() == 2) {
        const Vec3 u = normalize_or_zero(mesh.positions[v] - mesh.positions[f[0]]);
        const Vec3 w = normalize_or_zero(mesh.positions[f[1]] - mesh.positions[v]);
        flag = dot(u, w) < 0.7 ? 1 : 0;  // NaN compares false
    } else if (!f.empty()) {
        flag = 1;
    }
    mesh.corner_flags[v] = flag;
}

// ---------------------------------------------------------------- operations

namespace {

// Takes triangle t out of the lists of its corners, writes new corners and
// lists it at them in corner order.
void rewrite_triangle(EditableMesh& mesh, uint32_t t, const Triangle& corners) {
    for (const uint32_t c : mesh.triangles[t]) mesh.incident[c].remove(t);
    mesh.triangles[t] = corners;
    for (const uint32_t c : corners) mesh.incident[c].push_back(t);
}

}  // namespace

void flip_edge(EditableMesh& mesh, uint32_t a, uint32_t b) {
    uint32_t t0 = kNone, t1 = kNone;
    for (const uint32_t t : mesh.incident[a]) {
        if (!triangle_has(mesh.triangles[t], b)) continue;
        if (t0 == kNone) {
            t0 = t;
        } else {
            t1 = t;
            break;
        }
    }
    if (t1 == kNone) broken("flip of edge (" + std::to_string(a) + ", " + std::to_string(b) + ") without two triangles");
    const Triangle old0 = mesh.triangles[t0];
    const uint32_t c = third_corner(old0, a, b);
    const uint32_t d = third_corner(mesh.triangles[t1], a, b);
    if (c == kNone || d == kNone) broken("flip across a triangle with a repeated corner");
    // b follows a in t0's cyclic order?
    bool b_follows_a = false;
    for (int k = 0; k < 3; ++k)
        if (old0[k] == a && old0[(k + 1) % 3] == b) b_follows_a = true;
    const uint32_t w = b_follows_a ? a : b;
    const uint32_t o = b_follows_a ? b : a;
    rewrite_triangle(mesh, t0, {w, d, c});
    rewrite_triangle(mesh, t1, {d, o, c});
}

uint32_t split_edge(EditableMesh& mesh, uint32_t a, uint32_t b, const Vec3& point) {
    const auto m = static_cast<uint32_t>(mesh.positions.size());
    mesh.positions.push_back(point);
    mesh.incident.emplace_back();
    mesh.corner_flags.push_back(0);
    std::vector<uint32_t>& on_edge = scratch_a();
    on_edge.clear();
    for (const uint32_t t : mesh.incident[a])
        if (triangle_has(mesh.triangles[t], b)) on_edge.push_back(t);
    for (const uint32_t t : on_edge) {
        const Triangle old = mesh.triangles[t];
        const uint32_t c = third_corner(old, a, b);
        if (c == kNone) broken("split of an edge of a triangle with a repeated corner");
        Triangle kept = old;
        Triangle added = old;
        for (int k = 0; k < 3; ++k) {
            if (kept[k] == b) kept[k] = m;
            if (added[k] == a) added[k] = m;
        }
        mesh.triangles[t] = kept;
        mesh.incident[b].remove(t);
        mesh.incident[m].push_back(t);
        const auto nt = static_cast<uint32_t>(mesh.triangles.size());
        mesh.triangles.push_back(added);
        mesh.incident[m].push_back(nt);
        mesh.incident[b].push_back(nt);
        mesh.incident[c].push_back(nt);
        ++mesh.live_triangles;
    }
    if (mesh.features.erase(a, b)) {
        mesh.features.insert(a, m);
        mesh.features.insert(m, b);
    }
    return m;
}

void collapse_edge(EditableMesh& mesh, uint32_t a, uint32_t b, const Vec3& point) {
    if (!mesh.features.empty()) {
        std::vector<uint32_t>& f = scratch_b();
        feature_neighbours(mesh, a, f);
        for (const uint32_t c : f) {
            mesh.features.erase(a, c);
            if (c != b) mesh.features.insert(b, c);
        }
    }
    std::vector<uint32_t>& fan = scratch_a();
    fan.assign(mesh.incident[a].begin(), mesh.incident[a].end());
    mesh.incident[a].clear();
    for (const uint32_t t : fan) {
        Triangle& tri = mesh.triangles[t];
        if (!triangle_has(tri, b)) {
            for (uint32_t& c : tri)
                if (c == a) c = b;
            mesh.incident[b].push_back(t);
        } else {
            for (const uint32_t c : tri)
                if (c != a) mesh.incident[c].remove(t);
            tri = {kNone, kNone, kNone};
            --mesh.live_triangles;
        }
    }
    mesh.positions[b] = point;
}

}  // namespace quorvane
