// Refused: a file in no layer.
