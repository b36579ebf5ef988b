#include "uv/uv_packing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <numbers>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "math/numbers.hpp"
#include "mesh/edge_keys.hpp"

namespace quorvane {

namespace {

// Charts of fewer cells than this try only their own turn while it fits.
constexpr std::size_t kTurnedChartCells = 8;

constexpr std::array<double, 5> kWidthFactors{1.05, 1.2, 1.35, 1.5, 1.7};

using Cell = std::array<int64_t, 2>;

struct Position {
    uint64_t column = 0;
    uint64_t row = 0;
};

// A turned cell list, hashed by its pairs; only ever looked up, never walked.
struct ShapeHash {
    std::size_t operator()(const std::vector<Cell>& cells) const {
        uint64_t h = cells.size();
        for (const Cell& c : cells)
            h = edge_keys::mix(h ^ edge_keys::mix(edge_keys::directed(static_cast<uint32_t>(c[0]),
                                                                       static_cast<uint32_t>(c[1]))));
        return static_cast<std::size_t>(h);
    }
};

// The packing grid of one width: rows of `width` bytes (1 taken), a free count
// per row, and every row past the last one free.
class PackingGrid {
public:
    explicit PackingGrid(uint64_t width) : width_(width) {}

    uint64_t rows() const { return free_.size(); }
    uint64_t free_in_row(uint64_t row) const { return free_[row]; }

    // The largest taken column in the 4 x 4 block at (column, row), or none.
    std::optional<uint64_t> last_taken_in_block(uint64_t column, uint64_t row) const {
        std::optional<uint64_t> last;
        for (uint64_t r = row; r < row + 4 && r < rows(); ++r) {
            const uint8_t* bytes = bytes_.data() + r * width_ + column;
            for (uint64_t i = 4; i-- > 0;)
                if (bytes[i] != 0) {
                    if (!last || column + i > *last) last = column + i;
                    break;
                }
        }
        return last;
    }

    // The first column at or after `from` where four free columns start in
    // rows row to row + 3; the width when there is none.
    uint64_t next_free_run(uint64_t row, uint64_t from) const {
        uint64_t run = 0;
        for (uint64_t c = from; c < width_; ++c) {
            bool free = true;
            for (uint64_t r = row; r < row + 4 && r < rows() && free; ++r) free = bytes_[r * width_ + c] == 0;
            run = free ? run + 1 : 0;
            if (run == 4) return c - 3;
        }
        return width_;
    }

    // Marks the rows and columns given (inclusive), clipped to the grid's
    // columns; rows are added as needed.
    void mark(uint64_t row_lo, uint64_t row_hi, uint64_t col_lo, uint64_t col_hi) {
        col_hi = std::min(col_hi, width_ - 1);
        if (col_lo > col_hi) return;
        while (rows() <= row_hi) {
            bytes_.resize(bytes_.size() + width_, 0);
            free_.push_back(width_);
        }
        for (uint64_t r = row_lo; r <= row_hi; ++r) {
            uint8_t* bytes = bytes_.data() + r * width_;
            for (uint64_t c = col_lo; c <= col_hi; ++c)
                if (bytes[c] == 0) {
                    bytes[c] = 1;
                    --free_[r];
                }
        }
    }

private:
    uint64_t width_;
    std::vector<uint8_t> bytes_;
    std::vector<uint64_t> free_;
};

class Packer {
public:
    Packer(std::span<const UvChart> charts, uint64_t width) : charts_(charts), width_(width), grid_(width) {}

    AtlasPacking run(std::span<const uint32_t> order) {
        AtlasPacking out;
        out.charts.assign(charts_.size(), ChartPlacement{});
        for (const uint32_t c : order) {
            out.charts[c] = place(charts_[c]);
            while (first_open_ < grid_.rows() && grid_.free_in_row(first_open_) <= 3) ++first_open_;
        }
        const uint64_t rows = grid_.rows();
        out.side = std::max<uint64_t>({4, width_, rows > 0 ? rows - 1 : 0});
        return out;
    }

private:
    // The turned cells of `chart` and their width in cells.
    static std::vector<Cell> turned_cells(const UvChart& chart, uint64_t turn) {
        std::vector<Cell> cells;
        cells.reserve(chart.cells.size());
        for (const Cell& c : chart.cells) cells.push_back(turn_chart_cell(chart, turn, c[0], c[1]));
        return cells;
    }
    static uint64_t turned_width(const UvChart& chart, uint64_t turn) {
        return static_cast<uint64_t>(turn % 2 == 0 ? chart.width() : chart.height()) + 1;
    }

    bool fits_width(const UvChart& chart, uint64_t turn) const { return 4 * turned_width(chart, turn) <= width_; }

    // The columns to skip from `column` in `row`: 0 when the position is free.
    // A cell over a taken byte rules out every column that keeps it over one
    // of the taken bytes of its rows, up to the next four free columns there.
    // The cell that blocked last is tested first, as it usually blocks again.
    uint64_t blocked_by(const std::vector<Cell>& cells, uint64_t column, uint64_t row) {
        for (std::size_t n = 0; n < cells.size(); ++n) {
            const std::size_t i = (blocker_ + n) % cells.size();
            const uint64_t x = 4 * static_cast<uint64_t>(cells[i][0]);
            const uint64_t y = 4 * static_cast<uint64_t>(cells[i][1]);
            if (row + y >= grid_.rows()) continue;
            if (const auto taken = grid_.last_taken_in_block(column + x, row + y)) {
                blocker_ = i;
                return grid_.next_free_run(row + y, *taken + 1) - x - column;
            }
        }
        return 0;
    }

    // The first free position of `cells` at or after `start` in row-then-column
    // order, ending before `limit` (positions at or after it cannot win).
    std::optional<Position> first_free(const std::vector<Cell>& cells, uint64_t cells_wide, Position start,
                                       std::optional<Position> limit) {
        blocker_ = 0;
        const uint64_t last_column = width_ - 4 * cells_wide;
        for (uint64_t row = start.row; !limit || row <= limit->row; ++row) {
            if (row < grid_.rows() && grid_.free_in_row(row) <= 3) continue;
            const uint64_t end = limit && row == limit->row ? limit->column : last_column + 1;
            for (uint64_t column = row == start.row ? start.column : 0; column < end && column <= last_column;) {
                const uint64_t skip = blocked_by(cells, column, row);
                if (skip == 0) return Position{column, row};
                column += skip;
            }
        }
        return std::nullopt;
    }

    ChartPlacement place(const UvChart& chart) {
        // Small charts keep their own turn while it fits the width; when it does
        // not, they try every turn like the larger ones, so that every chart
        // whose shorter side fits gets a place.
        const bool all_turns = chart.cells.size() >= kTurnedChartCells || !fits_width(chart, 0);
        const uint64_t turns = all_turns ? 4 : 1;
        std::optional<Position> best;
        uint64_t best_turn = 0;
        std::vector<Cell> best_cells;
        for (uint64_t turn = 0; turn < turns; ++turn) {
            if (!fits_width(chart, turn)) continue;
            std::vector<Cell> cells = turned_cells(chart, turn);
            Position start{0, first_open_};
            const auto cached = shapes_.find(cells);
            if (cached != shapes_.end() && cached->second.row >= first_open_) start = cached->second;
            if (best && start.row > best->row) continue;
            const auto found = first_free(cells, turned_width(chart, turn), start, best);
            if (!found) continue;
            shapes_[cells] = *found;
            best = found;
            best_turn = turn;
            best_cells = std::move(cells);
        }
        if (!best) {
            // Wider than the grid in every turn: below everything, at column 0,
            // marked within the grid's columns.
            best = Position{0, grid_.rows() + 1};
            best_cells = turned_cells(chart, 0);
        }
        for (const Cell& cell : best_cells) {
            const uint64_t x = best->column + 4 * static_cast<uint64_t>(cell[0]);
            const uint64_t y = best->row + 4 * static_cast<uint64_t>(cell[1]);
            grid_.mark(y > 0 ? y - 1 : 0, y + 4, x > 0 ? x - 1 : 0, x + 4);
        }
        return {best->column, best->row, best_turn};
    }

    std::span<const UvChart> charts_;
    uint64_t width_;
    PackingGrid grid_;
    uint64_t first_open_ = 0;
    std::size_t blocker_ = 0;  // the cell of the current search that blocked last
    std::unordered_map<std::vector<Cell>, Position, ShapeHash> shapes_;
};

// (x, y) turned within a box whose far corner is (w, h): turn 1 gives
// (h - y, x), turn 2 (w - x, h - y), turn 3 (y, w - x). Cells take the box
// W, H; cell corner points take W + 1, H + 1.
template <class T>
std::array<T, 2> turn_in_box(uint64_t turn, T w, T h, T x, T y) {
    switch (turn) {
        case 1: return {h - y, x};
        case 2: return {w - x, h - y};
        case 3: return {y, w - x};
        default: return {x, y};
    }
}

// The five packings, one thread each, all started before any is joined; a
// width whose thread cannot be started is packed on the calling thread.
std::vector<AtlasPacking> pack_all_widths(std::span<const UvChart> charts, std::span<const uint32_t> order,
                                          std::span<const uint64_t> widths) {
    std::vector<AtlasPacking> packings(widths.size());
    std::vector<std::exception_ptr> failures(widths.size());
    std::vector<std::thread> threads;
    threads.reserve(widths.size());
    std::size_t started = 0;
    auto work = [&](std::size_t i) {
        try {
            packings[i] = pack_uv_charts(charts, order, widths[i]);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    try {
        for (; started < widths.size(); ++started) threads.emplace_back(work, started);
    } catch (const std::system_error&) {
    }
    for (std::size_t i = started; i < widths.size(); ++i) work(i);
    for (std::thread& thread : threads) thread.join();
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
    return packings;
}

}  // namespace

std::array<int64_t, 2> turn_chart_cell(const UvChart& chart, uint64_t turn, int64_t x, int64_t y) {
    return turn_in_box(turn, chart.width(), chart.height(), x, y);
}

std::vector<uint32_t> uv_chart_order(std::span<const UvChart> charts) {
    std::vector<uint32_t> order(charts.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return charts[a].cells.size() > charts[b].cells.size(); });
    return order;
}

std::vector<uint64_t> uv_candidate_widths(std::span<const UvChart> charts, uint64_t faces) {
    uint64_t floor = 4;
    if (!charts.empty()) {
        floor = 0;
        for (const UvChart& chart : charts)
            floor = std::max(floor, 4 * static_cast<uint64_t>(std::min(chart.width(), chart.height()) + 1));
    }
    std::vector<uint64_t> widths;
    for (const double k : kWidthFactors)
        widths.push_back(std::max(saturate_u64(std::ceil(std::sqrt(16.0 * static_cast<double>(faces) * k))), floor));
    return widths;
}

AtlasPacking pack_uv_charts(std::span<const UvChart> charts, std::span<const uint32_t> order, uint64_t width) {
    return Packer(charts, std::max<uint64_t>(width, 1)).run(order);
}

UvAtlas build_uv_atlas(std::span<const std::vector<uint32_t>> faces) {
    UvCharts layout = build_uv_charts(faces);
    const std::vector<uint32_t> order = uv_chart_order(layout.charts);
    const std::vector<uint64_t> widths = uv_candidate_widths(layout.charts, faces.size());
    const std::vector<AtlasPacking> packings = pack_all_widths(layout.charts, order, widths);
    std::size_t chosen = 0;
    for (std::size_t i = 1; i < packings.size(); ++i)
        if (packings[i].side < packings[chosen].side) chosen = i;
    const AtlasPacking& packing = packings[chosen];

    UvAtlas atlas;
    atlas.packed.reserve(layout.grid.size());
    const double s = static_cast<double>(packing.side) / 4.0 + 1.0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const uint32_t c = layout.face_chart[f];
        const UvChart& chart = layout.charts[c];
        const ChartPlacement& place = packing.charts[c];
        // Column and row are in units; a cell is four of them.
        const Vec2 origin{static_cast<double>(place.column) / 4.0 + 0.5, static_cast<double>(place.row) / 4.0 + 0.5};
        const std::size_t n = faces[f].size();
        if (n == 4) {
            const CellPlacement& cell = layout.placement[f];
            const double w = static_cast<double>(chart.width() + 1);
            const double h = static_cast<double>(chart.height() + 1);
            for (uint32_t k = 0; k < 4; ++k) {
                const auto& corner = kCellCorners[(cell.turn + k) % 4];
                const auto turned = turn_in_box(place.turn, w, h, static_cast<double>(cell.x + corner[0] - chart.min_x),
                                                static_cast<double>(cell.y + corner[1] - chart.min_y));
                atlas.packed.push_back((origin + Vec2{turned[0], turned[1]}) / s);
            }
        } else {
            for (std::size_t k = 0; k < n; ++k) {
                const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
                const Vec2 on_circle{0.5 + 0.5 * std::cos(angle), 0.5 + 0.5 * std::sin(angle)};
                atlas.packed.push_back(origin / s + on_circle * (1.0 / s));
            }
        }
    }
    atlas.grid = std::move(layout.grid);
    atlas.seams = std::move(layout.seams);
    return atlas;
}

}  // namespace quorvane
