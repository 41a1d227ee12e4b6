// Flat simulated spectra: one traits type per instrument kind, each with the
// member template
//   compute_y_sim<M>(params, aki, stark_mult, data, y_sim)
// that evaluates model traits M on the grid the instrument needs and applies
// the instrument's kernel (instrument_kernels.hpp). y_sim holds n_out
// values on entry (zeros from every caller); positions the instrument does not
// produce keep their value. Scalars are of type T (double or a dual number).
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "flat/enzyme_const_data.hpp"
#include "flat/instrument_kernels.hpp"

namespace plumora {

// Radiance on the record's fine grid (widened by the kernel's half width),
// Voigt convolution, interpolation.
struct GenericInstrumentTraits {
    static constexpr InstrumentKind kind = InstrumentKind::GenericSpectrometer;

    template <class M, class T>
    static void compute_y_sim(const T* params, const T* aki, const T* stark_mult,
                              const EnzymeConstData* data, std::vector<T>& y_sim) {
        std::vector<T> radiance;
        if constexpr (std::is_same_v<T, double>) {
            // Room for the convolution's padding: it runs in the radiance's storage.
            radiance.reserve(static_cast<std::size_t>(data->kernel->length()));
        }
        M::compute_irradiance(params, data, data->grid.data(), data->grid_size, radiance, aki,
                              stark_mult);
        if constexpr (std::is_same_v<T, double>) {
            convolve_and_interpolate_in_place(radiance, data, data->wavelengths.data(), data->n_out,
                                              y_sim);
        } else {
            convolve_and_interpolate(radiance, data, data->wavelengths.data(), data->n_out, y_sim);
        }
    }
};

// Radiance on the sloping wavelengths (the record's grid for this instrument),
// linear convolution, interpolation.
struct SlopingInstrumentTraits {
    static constexpr InstrumentKind kind = InstrumentKind::SlopingSpectrometer;

    template <class M, class T>
    static void compute_y_sim(const T* params, const T* aki, const T* stark_mult,
                              const EnzymeConstData* data, std::vector<T>& y_sim) {
        std::vector<T> radiance;
        M::compute_irradiance(params, data, data->grid.data(), data->grid_size, radiance, aki,
                              stark_mult);
        sloping_convolve_and_interpolate(radiance, data, data->wavelengths.data(), data->n_out,
                                         y_sim);
    }
};

// Radiance on the measured wavelengths and the points beyond their ends
// (the record's grid), direct convolution.
struct AryelleInstrumentTraits {
    static constexpr InstrumentKind kind = InstrumentKind::Aryelle;

    template <class M, class T>
    static void compute_y_sim(const T* params, const T* aki, const T* stark_mult,
                              const EnzymeConstData* data, std::vector<T>& y_sim) {
        std::vector<T> radiance;
        M::compute_irradiance(params, data, data->grid.data(), data->grid_size, radiance, aki, stark_mult);
        direct_convolve_variable_width(radiance, data, data->wavelengths.data(), data->n_out,
                                       y_sim);
    }
};

// One ChemCam range: the convolved radiance `conv` on the range's grid,
// interpolated onto the range's measured wavelengths and multiplied by
// `scale`, written to y_sim[first_index ..].
template <class T>
void chemcam_range_response(const std::vector<T>& conv, const EnzymeConstData::CCDRange& range,
                            const T& scale, std::vector<T>& y_sim) {
    for (std::int64_t j = 0; j < range.n_points; ++j) {
        const UniformSegment s = range_segment(range, range.wavelengths[j]);
        y_sim[range.first_index + j] = ((1.0 - s.f) * conv[s.u] + s.f * conv[s.u + 1]) * scale;
    }
}

// Each non-empty range evaluates the model afresh on its own grid, convolves
// it with its Gaussian and writes its span times its factor: 1 (UV),
// scale_vio, scale_visnir (read from the vector after the model block and the
// free scale). A later range overwrites an earlier one where spans overlap.
struct ChemCamInstrumentTraits {
    static constexpr InstrumentKind kind = InstrumentKind::ChemCam;

    template <class M, class T>
    static void compute_y_sim(const T* params, const T* aki, const T* stark_mult,
                              const EnzymeConstData* data, std::vector<T>& y_sim) {
        const std::int64_t p0 = M::block_length(data) + (data->fit_scale ? 1 : 0);
        const T scales[3] = {T(1.0), params[p0], params[p0 + 1]};
        std::vector<T> radiance;
        std::vector<T> conv;
        const std::size_t n_ranges = std::min<std::size_t>(data->ccd_ranges.size(), 3);
        for (std::size_t r = 0; r < n_ranges; ++r) {
            const EnzymeConstData::CCDRange& range = data->ccd_ranges[r];
            if (range.n_points <= 0) continue;
            M::compute_irradiance(params, data, range.grid.data(), range.grid_size, radiance, aki,
                                  stark_mult);
            fft_convolve(radiance, *range.kernel, conv);
            chemcam_range_response(conv, range, scales[r], y_sim);
        }
    }
};

}  // namespace plumora
