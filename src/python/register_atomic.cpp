// Bindings of the atomic-data functions: database path and loading, per-line
// overrides, numerical settings.
#include "python/bindings.hpp"

#include "atomic/databases.hpp"
#include "atomic/line_overrides.hpp"
#include "atomic/settings.hpp"

namespace plumora::bindings {

namespace {
// Docstrings are declared here and defined at the end of the file, in the same unnamed namespace
// reopened, so the registration bodies stay short and come first; each name must be defined
// exactly once below, or the link fails.
extern const char* const SET_DATABASE_PATH_DS;
extern const char* const GET_DATABASE_PATH_DS;
extern const char* const LOAD_DATABASES_DS;
extern const char* const RELOAD_DATABASES_DS;
extern const char* const SET_AKI_MULTIPLIERS_DS;
extern const char* const RESET_AKI_DS;
extern const char* const GET_AKI_ACCURACIES_DS;
extern const char* const GET_AKI_VALUES_DS;
extern const char* const SET_STARK_MULTIPLIERS_DS;
extern const char* const RESET_STARK_DS;
extern const char* const GET_STARK_MULTIPLIERS_DS;
extern const char* const SET_ACCURACY_DS;
extern const char* const GET_ACCURACY_DS;
extern const char* const SET_FINE_SAMPLES_PER_FWHM_DS;
extern const char* const GET_FINE_SAMPLES_PER_FWHM_DS;
}  // namespace

// The module body calls this after register_physics_functions and before
// register_stark_derivatives; each line passes a plumora function pointer straight to pybind11,
// which derives the Python argument and return conversion from that function's C++ signature.
void register_database_functions(py::module_& m) {
    // Getter and setter share one stored path; the setter's docstring promises the databases are
    // read again at the next load, so that behaviour belongs to the C++ side, not to this binding.
    m.def("set_database_path", &plumora::set_database_path, SET_DATABASE_PATH_DS);
    m.def("get_database_path", &plumora::get_database_path, GET_DATABASE_PATH_DS);
    // Only this function gets a named argument: py::arg makes verbose a keyword, as in
    // load_databases(verbose=0), and its default of 1 must match the default stated in
    // LOAD_DATABASES_DS.
    m.def("load_databases", &plumora::load_databases, py::arg("verbose") = 1, LOAD_DATABASES_DS);
    // Reload is bound separately from load because load does nothing once loaded, while this one
    // rereads and, per its docstring, drops every Einstein and Stark multiplier.
    m.def("reload_databases", &plumora::reload_databases, RELOAD_DATABASES_DS);
    // The four Einstein coefficient functions share one per-ion line order; set_aki_multipliers
    // compounds on the current values, while set_stark_multipliers below assigns, and both
    // docstrings state which.
    m.def("set_aki_multipliers", &plumora::set_aki_multipliers, SET_AKI_MULTIPLIERS_DS);
    m.def("reset_aki", &plumora::reset_aki, RESET_AKI_DS);
    m.def("get_aki_accuracies", &plumora::get_aki_accuracies, GET_AKI_ACCURACIES_DS);
    m.def("get_aki_values", &plumora::get_aki_values, GET_AKI_VALUES_DS);
    // Stark multipliers take the same dict of per-ion lists as the Einstein ones, and a list of
    // the wrong length changes nothing, as its docstring says.
    m.def("set_stark_multipliers", &plumora::set_stark_multipliers, SET_STARK_MULTIPLIERS_DS);
    m.def("reset_stark", &plumora::reset_stark, RESET_STARK_DS);
    m.def("get_stark_multipliers", &plumora::get_stark_multipliers, GET_STARK_MULTIPLIERS_DS);
}

// The module body calls this last of the registration steps; both settings are global and apply to
// every later spectrum computation, not to a model object.
void register_settings_functions(py::module_& m) {
    // The accuracy is stored as given; a NaN or negative value is refused only when a computation
    // reads it, which is why no check is made here.
    m.def("set_accuracy", &plumora::set_accuracy, SET_ACCURACY_DS);
    m.def("get_accuracy", &plumora::get_accuracy, GET_ACCURACY_DS);
    // The call spans two lines only for width; the argument list matches the others, with no named
    // arguments.
    m.def("set_fine_samples_per_fwhm", &plumora::set_fine_samples_per_fwhm,
          SET_FINE_SAMPLES_PER_FWHM_DS);
    m.def("get_fine_samples_per_fwhm", &plumora::get_fine_samples_per_fwhm,
          GET_FINE_SAMPLES_PER_FWHM_DS);
}

namespace {

// Each docstring is a raw string literal that begins with a newline and keeps its source
// indentation; Python's help and inspect.getdoc remove the common indentation when they show it,
// so the columns only need to line up with each other.
const char* const SET_DATABASE_PATH_DS = R"(
           Set the path to the atomic databases directory.

           Parameters
           ----------
           path : str
               Directory holding "lines_processed_all.csv",
               "ionization_energies_processed.csv" and "levels_processed.csv",
               for example the repository's data/ folder. Initially
               "databases", relative to the working directory. The databases
               are read again at the next load.

           Raises
           ------
           ValueError
               For bytes that are not valid UTF-8 (a str that UTF-8 cannot
               encode raises TypeError). The path stays as it was.

           Example
           -------
           >>> plumora.set_database_path("/path/to/databases")
       )";

const char* const GET_DATABASE_PATH_DS = R"(
           Get the current path to the atomic databases directory.

           Returns
           -------
           str
               The current database path.
       )";

// The Raises section repeats the error rules of the loader, such as UTF-8 text, LF or CR LF
// endings and ascending wavelengths per ion; a change to those rules in the loader must be copied
// here.
const char* const LOAD_DATABASES_DS = R"(
           Manually trigger loading of atomic databases.

           Call it to preload the databases or to see loading errors. Once the
           databases are loaded, further calls do nothing until the path changes
           or reload_databases() is called.

           Parameters
           ----------
           verbose : int, optional
               Verbosity level: 0 silent, 1 normal (a summary), 2 or more also
               lists the lines of each ion. Default 1.

           Raises
           ------
           RuntimeError
               For a file that cannot be read or breaks the file rules: the
               message names the file, the line and the column, shows bytes
               that are not UTF-8 and control characters as \xNN, and is
               also printed to standard error. Files must be UTF-8 text with
               lines ending in LF or CR LF, and each ion's lines must ascend
               in wavelength. Where the folder is the
               initial "databases" and there is none, it says to call
               set_database_path(). The tables keep their content.

           Example
           -------
           >>> plumora.load_databases(verbose=0)
       )";

// Reload discards the Einstein and Stark multipliers, so a caller that sets them must do so after
// any reload.
const char* const RELOAD_DATABASES_DS = R"(
           Force reload of atomic databases from current database path.

           Useful after changing the path with set_database_path(). Reloading
           discards every multiplier set on the Einstein coefficients and the
           Stark widths.
       )";

// In the example, the length of the Ca II list from get_aki_values sizes the factor list, which is
// the length check this function enforces.
const char* const SET_AKI_MULTIPLIERS_DS = R"(
           Multiply each emission line's Einstein A coefficient by a factor.

           Parameters
           ----------
           multipliers : dict[str, list[float]]
               Per ion name (for example "Ca II") a list of factors applied
               element-wise to that ion's lines, as many factors as the ion has
               lines, in the order of get_aki_values(). Factors multiply the
               current values, so repeated calls compound; reset_aki() restores
               the database values.

           Raises
           ------
           RuntimeError
               For an ion that the line table does not hold, or a list of the
               wrong length. Nothing is changed then.

           Example
           -------
           >>> n = len(plumora.get_aki_values()["Ca II"])
           >>> plumora.set_aki_multipliers({"Ca II": [1.1] * n})
       )";

const char* const RESET_AKI_DS = R"(
           Restore all Einstein A coefficients to their original database values.

           Undoes set_aki_multipliers().
       )";

const char* const GET_AKI_ACCURACIES_DS = R"(
           Get NIST accuracy fractions for all Einstein A coefficients.

           Returns
           -------
           dict[str, list[float]]
               One relative accuracy fraction per line of each ion, in the order
               that set_aki_multipliers() expects.
       )";

const char* const GET_AKI_VALUES_DS = R"(
           Get the current in-memory A_ji values for every emission line.

           Returns
           -------
           dict[str, list[float]]
               Einstein coefficients in s^-1, one per line of each ion, in the
               order that set_aki_multipliers() expects, including any active
               multipliers.
       )";

// Unlike set_aki_multipliers, these factors replace the previous ones, so calling this twice with
// 1.5 still leaves 1.5, not 2.25.
const char* const SET_STARK_MULTIPLIERS_DS = R"(
           Set per-line multipliers on the Stark FWHM (Lorentzian width in
           the Voigt profile).

           Each line's multiplier is assigned, not compounded; the default is
           1.0. The Stark shift is left untouched.

           Parameters
           ----------
           multipliers : dict[str, list[float]]
               Per ion name a list of multipliers, as many as the ion has lines,
               in the order of get_stark_multipliers(). reset_stark() restores
               1.0.

           Raises
           ------
           RuntimeError
               For an ion that the line table does not hold, or a list of the
               wrong length. Nothing is changed then.

           Example
           -------
           >>> n = len(plumora.get_stark_multipliers()["Ca II"])
           >>> plumora.set_stark_multipliers({"Ca II": [1.5] * n})
       )";

const char* const RESET_STARK_DS = R"(
           Restore all Stark FWHM multipliers to 1.0.

           Undoes set_stark_multipliers().
       )";

const char* const GET_STARK_MULTIPLIERS_DS = R"(
           Get the current per-line Stark FWHM multipliers, keyed by ion.

           Returns
           -------
           dict[str, list[float]]
               {ion: [multiplier per line]}
       )";

// A single value controls both line selection and wing cut-off, so a smaller accuracy adds lines
// and lengthens every profile at once; 0 removes both cuts.
const char* const SET_ACCURACY_DS = R"(
           Set the accuracy threshold as a fraction of the maximum peak height.

           This one setting decides which lines take part (a line whose peak is
           below accuracy times the tallest peak is dropped) and where line
           wings are cut. Default 1e-5. In a window with few lines of its own
           the light of the cut wings adds up; fits there want 1e-7 or lower,
           at several times the cost per call. 0 is the limit of a small
           accuracy: every line is drawn with its whole profile, lines beyond
           the grid included, at a cost that grows with the database and the
           grid. Any value is stored; a computation that reads a NaN or
           negative accuracy raises ValueError.

           Parameters
           ----------
           accuracy : float
               Fraction of the tallest peak, at least 0.

           Example
           -------
           >>> plumora.set_accuracy(1e-3)
       )";

const char* const GET_ACCURACY_DS = R"(
           Get the current accuracy threshold.

           Returns
           -------
           float
               The fraction of the tallest peak used as noise floor.
       )";

// A float is accepted, so fractional densities such as 2.5 are allowed; values below 1 are not
// refused here, only described as undersampling.
const char* const SET_FINE_SAMPLES_PER_FWHM_DS = R"(
           Set the number of fine grid samples per narrowest line FWHM.

           Sets the resolution of the fine grid on which spectra are computed
           before the convolution with the instrument: higher is more accurate
           and slower. Default 5; values below 1 undersample the narrowest line.

           Parameters
           ----------
           samples : float
               Samples per full width at half maximum of the narrowest line.

           Example
           -------
           >>> plumora.set_fine_samples_per_fwhm(10)
       )";

const char* const GET_FINE_SAMPLES_PER_FWHM_DS = R"(
           Get the current number of fine grid samples per narrowest line FWHM.

           Returns
           -------
           float
               The current number of samples per FWHM.
       )";

}  // namespace

}  // namespace plumora::bindings
