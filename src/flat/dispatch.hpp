// The one place that pairs the record's kind codes with traits types.
//
// Row m of every pair table is the model traits of ModelKind code m (code 1
// has no model: its row is empty); column i the instrument traits of
// InstrumentKind code i. The loss table and every derivative entry point are
// built from these two lists, so the pairing cannot drift between them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

#include "flat/instruments.hpp"
#include "flat/models.hpp"

namespace plumora {

// Placeholder of the empty row (ModelKind code 1).
struct NoModelTraits {};

using FlatModelTraitsList = std::tuple<LTEModelTraits, NoModelTraits, LTELayersTraits,
                                       LTETimeIntegratedTraits, LTETwoTimeTraits,
                                       LTESharedLayersTraits>;
using FlatInstrumentTraitsList = std::tuple<GenericInstrumentTraits, SlopingInstrumentTraits,
                                            ChemCamInstrumentTraits, AryelleInstrumentTraits>;

inline constexpr std::size_t N_MODEL_KINDS = std::tuple_size_v<FlatModelTraitsList>;
inline constexpr std::size_t N_INSTRUMENT_KINDS = std::tuple_size_v<FlatInstrumentTraitsList>;

// A table of Fn entries indexed [model_kind][instrument_kind]. Entry (m, i) is
// Entry<I, M>::value for the traits of column i and row m; the row of code 1
// holds value-initialised entries (null function pointers).
template <class Fn, template <class I, class M> class Entry>
constexpr std::array<std::array<Fn, N_INSTRUMENT_KINDS>, N_MODEL_KINDS> make_pair_table() {
    std::array<std::array<Fn, N_INSTRUMENT_KINDS>, N_MODEL_KINDS> table{};
    [&]<std::size_t... Ms>(std::index_sequence<Ms...>) {
        (
            [&]<std::size_t Mi>(std::integral_constant<std::size_t, Mi>) {
                using M = std::tuple_element_t<Mi, FlatModelTraitsList>;
                if constexpr (!std::is_same_v<M, NoModelTraits>) {
                    [&]<std::size_t... Is>(std::index_sequence<Is...>) {
                        ((table[Mi][Is] =
                              Entry<std::tuple_element_t<Is, FlatInstrumentTraitsList>, M>::value),
                         ...);
                    }(std::make_index_sequence<N_INSTRUMENT_KINDS>{});
                }
            }(std::integral_constant<std::size_t, Ms>{}),
            ...);
    }(std::make_index_sequence<N_MODEL_KINDS>{});
    return table;
}

// Calls visit.template operator()<I, M>() for the traits of the two codes and
// returns true; returns false, calling nothing, for code 1 or a code outside
// the lists.
template <class Visitor>
bool visit_flat_pair(std::int32_t model_kind, std::int32_t instrument_kind, Visitor&& visit) {
    bool found = false;
    [&]<std::size_t... Ms>(std::index_sequence<Ms...>) {
        (
            [&]<std::size_t Mi>(std::integral_constant<std::size_t, Mi>) {
                using M = std::tuple_element_t<Mi, FlatModelTraitsList>;
                if constexpr (!std::is_same_v<M, NoModelTraits>) {
                    if (model_kind != static_cast<std::int32_t>(Mi)) return;
                    [&]<std::size_t... Is>(std::index_sequence<Is...>) {
                        (
                            [&]<std::size_t Ii>(std::integral_constant<std::size_t, Ii>) {
                                if (instrument_kind != static_cast<std::int32_t>(Ii)) return;
                                using I = std::tuple_element_t<Ii, FlatInstrumentTraitsList>;
                                visit.template operator()<I, M>();
                                found = true;
                            }(std::integral_constant<std::size_t, Is>{}),
                            ...);
                    }(std::make_index_sequence<N_INSTRUMENT_KINDS>{});
                }
            }(std::integral_constant<std::size_t, Ms>{}),
            ...);
    }(std::make_index_sequence<N_MODEL_KINDS>{});
    return found;
}

}  // namespace plumora
