# Eigen 3.4: the cmeel-eigen wheel (a build requirement) installs it under
# <site-packages>/cmeel.prefix; a system installation is the fallback.
execute_process(
  COMMAND "${Python_EXECUTABLE}" -c
    "import os, sys; print(';'.join(os.path.join(p, 'cmeel.prefix') for p in sys.path if os.path.isdir(os.path.join(p, 'cmeel.prefix'))))"
  OUTPUT_VARIABLE _plumora_cmeel_prefixes
  OUTPUT_STRIP_TRAILING_WHITESPACE)
list(APPEND CMAKE_PREFIX_PATH ${_plumora_cmeel_prefixes})
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
