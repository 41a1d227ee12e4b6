import _plumora


def test_module_attributes():
    assert _plumora.ENZYME_ENABLED is True
    assert _plumora.__version__ == "dev"
    assert _plumora.__doc__.startswith("\n        Plumora native extension module\n")


MODULE_FUNCTIONS = [
    "calculate_irradiance_test", "optimal_scale_factor", "get_gradients", "compute_loss", "get_jacobian",
    "get_aki_gradient", "spectrum_vjp_aki", "loss", "blackbody_irradiance", "calculate_partition_function",
    "calculate_saha_function", "set_database_path", "get_database_path", "load_databases", "reload_databases",
    "set_aki_multipliers", "reset_aki", "get_aki_accuracies", "get_aki_values", "set_stark_multipliers",
    "reset_stark", "get_stark_multipliers", "get_stark_gradient", "spectrum_vjp_stark", "set_accuracy",
    "get_accuracy", "set_fine_samples_per_fwhm", "get_fine_samples_per_fwhm",
]


def test_all_module_functions_are_registered_in_order():
    names = [n for n, v in vars(_plumora).items()
             if not n.startswith("_") and type(v).__name__ == "builtin_function_or_method"]
    assert names == MODULE_FUNCTIONS
    public = [n for n in vars(_plumora) if not n.startswith("_")]
    assert public.index("ENZYME_ENABLED") == public.index("spectrum_vjp_aki") + 1
    assert public.index("loss") == public.index("ENZYME_ENABLED") + 1
