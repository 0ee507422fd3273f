// Holds no code: a stand-in host library whose only role is its name on the
// plug-in's link line (the substitute libmx carries every operation).
