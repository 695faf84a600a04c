/--®,[[local;
SET TIME -- x
ZONE "+01:00";
\[[] AÌV[\[[] A