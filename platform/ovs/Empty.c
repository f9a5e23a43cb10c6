/* The shared library of Open vSwitch's lib/ has no code of its own. */
