set(RUVIO_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
