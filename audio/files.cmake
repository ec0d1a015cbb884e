# file reading and conversion sources
