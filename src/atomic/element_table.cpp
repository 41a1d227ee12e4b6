/*
 * Holds the element table, giving each symbol a whole number (1 for H up to 118 for Og) and a
 * mass, and builds the Roman-numeral part of ion names. to_roman converts a number greedily from a
 * descending numeral table. ion_name adds one to a zero-based stage, so stage 0 of "Ca" is "Ca I".
 * max_ion_stage bounds the highest zero-based stage by both the given atomic number and
 * MAX_ION_STAGE.
 */
#include "atomic/element_table.hpp"

namespace plumora {

// Masses as tabulated here, not all of today's standard atomic weights;
// radioactive elements without a stable isotope carry a whole mass number.
const std::unordered_map<std::string, ElementInfo> ELEMENT_DATA = {
        {"H", {1, 1.007}},
        {"He", {2, 4.002}},
        {"Li", {3, 6.941}},
        {"Be", {4, 9.012}},
        {"B", {5, 10.811}},
        {"C", {6, 12.011}},
        {"N", {7, 14.007}},
        {"O", {8, 15.999}},
        {"F", {9, 18.998}},
        {"Ne", {10, 20.18}},
        {"Na", {11, 22.99}},
        {"Mg", {12, 24.305}},
        {"Al", {13, 26.982}},
        {"Si", {14, 28.086}},
        {"P", {15, 30.974}},
        {"S", {16, 32.065}},
        {"Cl", {17, 35.453}},
        {"Ar", {18, 39.948}},
        {"K", {19, 39.098}},
        {"Ca", {20, 40.078}},
        {"Sc", {21, 44.956}},
        {"Ti", {22, 47.867}},
        {"V", {23, 50.942}},
        {"Cr", {24, 51.996}},
        {"Mn", {25, 54.938}},
        {"Fe", {26, 55.845}},
        {"Co", {27, 58.933}},
        {"Ni", {28, 58.693}},
        {"Cu", {29, 63.546}},
        {"Zn", {30, 65.38}},
        {"Ga", {31, 69.723}},
        {"Ge", {32, 72.64}},
        {"As", {33, 74.922}},
        {"Se", {34, 78.96}},
        {"Br", {35, 79.904}},
        {"Kr", {36, 83.798}},
        {"Rb", {37, 85.468}},
        {"Sr", {38, 87.62}},
        {"Y", {39, 88.906}},
        {"Zr", {40, 91.224}},
        {"Nb", {41, 92.906}},
        {"Mo", {42, 95.96}},
        {"Tc", {43, 98.0}},
        {"Ru", {44, 101.07}},
        {"Rh", {45, 102.906}},
        {"Pd", {46, 106.42}},
        {"Ag", {47, 107.868}},
        {"Cd", {48, 112.411}},
        {"In", {49, 114.818}},
        {"Sn", {50, 118.71}},
        {"Sb", {51, 121.76}},
        {"Te", {52, 127.6}},
        {"I", {53, 126.904}},
        {"Xe", {54, 131.293}},
        {"Cs", {55, 132.905}},
        {"Ba", {56, 137.327}},
        {"La", {57, 138.905}},
        {"Ce", {58, 140.116}},
        {"Pr", {59, 140.908}},
        {"Nd", {60, 144.242}},
        {"Pm", {61, 145.0}},
        {"Sm", {62, 150.36}},
        {"Eu", {63, 151.964}},
        {"Gd", {64, 157.25}},
        {"Tb", {65, 158.925}},
        {"Dy", {66, 162.5}},
        {"Ho", {67, 164.93}},
        {"Er", {68, 167.259}},
        {"Tm", {69, 168.934}},
        {"Yb", {70, 173.054}},
        {"Lu", {71, 174.967}},
        {"Hf", {72, 178.49}},
        {"Ta", {73, 180.948}},
        {"W", {74, 183.84}},
        {"Re", {75, 186.207}},
        {"Os", {76, 190.23}},
        {"Ir", {77, 192.217}},
        {"Pt", {78, 195.084}},
        {"Au", {79, 196.967}},
        {"Hg", {80, 200.59}},
        {"Tl", {81, 204.383}},
        {"Pb", {82, 207.2}},
        {"Bi", {83, 208.98}},
        {"Po", {84, 210.0}},
        {"At", {85, 210.0}},
        {"Rn", {86, 222.0}},
        {"Fr", {87, 223.0}},
        {"Ra", {88, 226.0}},
        {"Ac", {89, 227.0}},
        {"Th", {90, 232.038}},
        {"Pa", {91, 231.036}},
        {"U", {92, 238.029}},
        {"Np", {93, 237.0}},
        {"Pu", {94, 244.0}},
        {"Am", {95, 243.0}},
        {"Cm", {96, 247.0}},
        {"Bk", {97, 247.0}},
        {"Cf", {98, 251.0}},
        {"Es", {99, 252.0}},
        {"Fm", {100, 257.0}},
        {"Md", {101, 258.0}},
        {"No", {102, 259.0}},
        {"Lr", {103, 262.0}},
        {"Rf", {104, 261.0}},
        {"Db", {105, 262.0}},
        {"Sg", {106, 266.0}},
        {"Bh", {107, 264.0}},
        {"Hs", {108, 267.0}},
        {"Mt", {109, 268.0}},
        {"Ds", {110, 271.0}},
        {"Rg", {111, 272.0}},
        {"Cn", {112, 285.0}},
        {"Nh", {113, 284.0}},
        {"Fl", {114, 289.0}},
        {"Mc", {115, 288.0}},
        {"Lv", {116, 292.0}},
        {"Ts", {117, 295.0}},
        {"Og", {118, 294.0}},
};

// Zero gives the empty string, since no numeral fits and no thousands are written.
std::string to_roman(unsigned int n) {
    struct Numeral {
        unsigned int value;
        const char* text;
    };
    // The greedy loop depends on this descending order, and on the subtractive pairs sitting
    // between their neighbours. For example, 14 takes X then IV to give "XIV", and 118 gives C, X,
    // V, I, I, I, which is "CXVIII".
    static constexpr Numeral NUMERALS[] = {
        {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
        {40, "XL"},  {10, "X"},  {9, "IX"},   {5, "V"},   {4, "IV"},  {1, "I"},
    };
    // The thousands in one piece: a wrapped negative spectrum number asks for
    // about 4.3 million of them, one row of a database file each time.
    std::string roman(n / 1000, 'M');
    // Only the remainder below 1000 goes through the table.
    n %= 1000;
    for (const auto& numeral : NUMERALS) {
        // A value repeats while it still fits: 300 yields "CCC" by three passes of 100.
        while (n >= numeral.value) {
            roman += numeral.text;
            n -= numeral.value;
        }
    }
    return roman;
}

std::string ion_name(const std::string& symbol, unsigned int stage) {
    // The stage is zero-based and the spectrum number one-based, so stage 1 of "Fe" is "Fe II".
    return symbol + " " + to_roman(stage + 1);
}

unsigned int max_ion_stage(std::int32_t atomic_number) {
    // An atomic number of 1 or less, including zero or a negative value, gives stage 0, so the
    // subtraction never wraps. Above that, the top stage is Z − 1, and ion_name turns it into
    // spectrum number Z.
    const unsigned int top = atomic_number > 1 ? static_cast<unsigned int>(atomic_number - 1) : 0U;
    // The result is the smaller of the two bounds. For example, Ca (20) gives 19 unless
    // MAX_ION_STAGE is lower.
    return top < MAX_ION_STAGE ? top : MAX_ION_STAGE;
}

}  // namespace plumora
